// The device connection between a client process and a kernel host in another process: one
// connected SOCK_SEQPACKET socket per open device file (one file object), one message per packet,
// descriptors passed with SCM_RIGHTS.
//
// Client                                   Host
//   open {path}                      ->
//                                    <-    opened {status}
//   control {code, lengths, caller, in} ->
//     while a caller's-context handler acts on its caller:
//                                    <-    mapRegion {size} + memory file descriptor
//   mapped {status, address}         ->
//                                    <-    unmapRegion {address, size}
//   unmapped {status}                ->
//                                    <-    resolveEvent {handle, desired access}
//   eventResolved {status} (+ event page descriptor) ->
//                                    <-    completed {status, information, out bytes}
//   close {}                         ->    (the driver's file cleanup, with the same callbacks)
//                                    <-    closed {}
// A connection that ends without close is a client that died: the host runs the cleanup with a
// caller that no longer exists. A control channel for the daemon uses the same framing: the
// first message is admin {command text} and the answer adminReply {status, text}.
#pragma once

#include <cstddef>
#include <cstdint>

namespace win32sim::wire {

enum class Kind : uint32_t {
  open = 1,
  opened,
  control,
  completed,
  close,
  closed,
  mapRegion,
  mapped,
  unmapRegion,
  unmapped,
  resolveEvent,
  eventResolved,
  admin,
  adminReply,
};

constexpr uint32_t kMagic = 0x5A565731u;  // "ZVW1"
// Largest payload of one message; I/O control buffers above it are refused by the client.
constexpr uint32_t kMaxPayload = 64 * 1024;

struct Header {
  uint32_t magic = kMagic;
  Kind kind{};
  uint32_t status = 0;        // NTSTATUS in replies
  uint32_t code = 0;          // I/O control code
  uint64_t value = 0;         // address, size or handle, by kind
  uint64_t value2 = 0;        // second size or access, by kind
  uint32_t inLength = 0;      // control: input bytes (the payload)
  uint32_t outLength = 0;     // control: output buffer size; completed: information
  uint32_t threadId = 0;      // control: the calling thread
  int32_t threadPriority = 0;  // control: its Win32 priority
  uint32_t payloadLength = 0;
  uint32_t reserved = 0;
};
static_assert(sizeof(Header) == 56);

// Sends one message with an optional descriptor (fd < 0: none). False when the peer is gone.
bool send(int socket, const Header &header, const void *payload = nullptr, int fd = -1);

// Receives one message into header and payload (capacity bytes). *fd receives a passed
// descriptor (or -1); descriptors the caller did not ask for (fd null) are closed. False when
// the peer is gone or sent something malformed (a bad magic or a payload too large).
bool receive(int socket, Header *header, void *payload, size_t capacity, int *fd = nullptr);

}  // namespace win32sim::wire
