// The device wrapper: every path from the DLL to the kernel driver vorflux goes through one. A
// wrapper holds one open handle to the driver's device interface, serialises the I/O controls
// sent on it, retries failing ones and re-opens the handle when the device went away and came
// back (unplugging, sleep and resume, a driver restart).
//
// Wrappers that clients open (uQuilAudioOpen) are registered in a process-wide table of at most
// 512; the first registration starts the status monitor thread, deleting the last one stops it.
// Lock order: the table lock before a wrapper's ioLock, never the reverse; no I/O control is sent
// while the table lock is held.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <atomic>
#include <cstdint>

#include "asio/wrapper_callbacks.h"
#include "vorflux/asio_info_access.h"
#include "vorflux/driver_interface.h"

// The device-interface class that the kernel driver registers for each mixer.
inline constexpr GUID kQuilAudioDeviceClass = toPlatformGuid<GUID>(kVorfluxInterfaceGuid);

struct DeviceInterfaceWrapper {
  // INVALID_HANDLE_VALUE while no device is open. Read and replaced under ioLock, except by
  // uCloseDeviceHandle.
  std::atomic<HANDLE> deviceHandle;
  // Held for the whole of each I/O control and re-open on this wrapper.
  CRITICAL_SECTION ioLock;
  // The shared status record as mapped into this process, or null; cleared whenever the handle
  // is closed or replaced. Read and written without a lock.
  std::atomic<AsioInfo *> asioInfo;
  // Set when the wrapper is deleted; every later I/O control on it fails.
  std::atomic<uint8_t> isClosing;
  // Set by the streaming thread on its wrapper: a failing I/O control never re-opens the handle.
  std::atomic<uint8_t> noReopen;
  // Set by the control API, called by the status monitor thread; the wrapper only stores them.
  std::atomic<HidiMessageCallback> hidiMessageCallback;
  std::atomic<UsbPortStatusCallback> usbPortStatusCallback;
  std::atomic<MidiChannelCallback> midiChannelCallback;
  std::atomic<MidiBeatClockCallback> midiBeatClockCallback;
  // A deleted registered wrapper stays allocated for the life of the process, because stale
  // holders may still call through it; this links it into the list that keeps it.
  DeviceInterfaceWrapper *nextRetired;
};

// Enumerates the present interfaces of the class. Probe mode: 0 as soon as one exists, without
// opening it. Otherwise the handle of the first interface that opens. INVALID_HANDLE_VALUE when
// none is present or none opens.
HANDLE OpenUsbDevice(const GUID &classGuid, bool probeOnly);

// Opens one enumerated interface by its device path; INVALID_HANDLE_VALUE on failure.
HANDLE uOpenEnumeratedInterface(HDEVINFO deviceInfo, PSP_DEVICE_INTERFACE_DATA interfaceData);

// A new wrapper (null when 512 wrappers are registered, registered or not, or memory runs out).
// It is returned also when the device cannot be opened: its first I/O control tries again. A
// registered wrapper waits (up to 2 s) for the status monitor thread to run.
DeviceInterfaceWrapper *uCreateQuilAudioDeviceInterfaceWrapper(bool registerWrapper);

// The clients' open: a registered wrapper.
DeviceInterfaceWrapper *uQuilAudioOpen();

// Null is accepted. An unregistered wrapper is freed. A registered one leaves the table and is
// marked closing, its device handle closed, but stays allocated: holders of the pointer see every
// later I/O control fail. Deleting the last registered wrapper stops the status monitor thread
// and, unless called from that thread, waits up to 5000 ms for it.
void uDeleteDeviceInterfaceWrapper(DeviceInterfaceWrapper *wrapper);

// The DLL's only way to send an I/O control: up to 4 attempts 100 ms apart, re-opening the handle
// when it is invalid, on ERROR_BAD_COMMAND or ERROR_BUSY, and on the third attempt (unless
// noReopen). True when one attempt succeeded.
bool uWrappedDeviceIoControl(DeviceInterfaceWrapper *wrapper, DWORD ioControlCode, LPVOID inBuffer,
                             DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize);

// The shared status record in this process, or null. A record that reports the device gone
// makes the wrapper re-open the device and ask once more.
AsioInfo *uGetAsioInfo(DeviceInterfaceWrapper *wrapper);

// Drops the handle (the next I/O control re-opens unless noReopen); the result of CloseHandle, or
// 0 for a null wrapper.
BOOL uCloseDeviceHandle(DeviceInterfaceWrapper *wrapper);

// Marks the wrapper never to re-open its handle; null is ignored.
void uSetNoReopen(DeviceInterfaceWrapper *wrapper);

// Calls visit once for each registered wrapper, in order of registration, holding the table lock
// (so visit may send I/O controls, but must not wait for a thread that takes the table lock).
void uForEachDeviceInterfaceWrapper(void (*visit)(DeviceInterfaceWrapper *wrapper, void *context),
                                    void *context);

// Number of registered wrappers, read without the lock.
int uGetDeviceInterfaceWrapperCount();

// Thread id of the current status monitor thread; 0 when there is none.
DWORD uGetMonitorThreadId();

// The table lock lives as long as the DLL's application object (ADllApp).
void uInitializeWrapperTableLock();
void uDeleteWrapperTableLock();
