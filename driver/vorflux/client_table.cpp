// vorflux: the client table and the list of MIDI data-ready events. Every function here runs with
// the stream lock held.
#include "driver.h"

_Use_decl_annotations_
ClientEntry *findClientEntry(DeviceContext *ctx, ULONG clientId) {
  for (ULONG i = 0; i < ctx->clients.count; ++i) {
    if (ctx->clients.entries[i].clientId == clientId) return &ctx->clients.entries[i];
  }
  return nullptr;
}

_Use_decl_annotations_
void removeClientEntry(DeviceContext *ctx, ClientEntry *entry) {
  // The entry's reference on its registered thread (registerPriorityThread).
  if (entry->priorityThread != nullptr) ObDereferenceObject(entry->priorityThread);
  const ULONG index = static_cast<ULONG>(entry - ctx->clients.entries);
  for (ULONG i = index + 1; i < ctx->clients.count; ++i) ctx->clients.entries[i - 1] = ctx->clients.entries[i];
  ctx->clients.count -= 1;
  RtlZeroMemory(&ctx->clients.entries[ctx->clients.count], sizeof(ClientEntry));
}

_Use_decl_annotations_
ULONG countStreamingClients(const DeviceContext *ctx) {
  ULONG active = 0;
  for (ULONG i = 0; i < ctx->clients.count; ++i) active += ctx->clients.entries[i].streamingFlag != 0 ? 1 : 0;
  return active;
}

_Use_decl_annotations_
ULONG claimDeadlineSlot(const DeviceContext *ctx) {
  for (ULONG slot = 0; slot < kClientSlots; ++slot) {
    bool held = false;
    for (ULONG i = 0; i < ctx->clients.count && !held; ++i) held = ctx->clients.entries[i].deadlineSlot == slot;
    if (!held) return slot;
  }
  return kClientSlots;
}

_Use_decl_annotations_
void signalAllClients(DeviceContext *ctx, KPRIORITY increment) {
  for (ULONG i = 0; i < ctx->clients.count; ++i) {
    if (ctx->clients.entries[i].bufferReadyEvent != nullptr) KeSetEvent(ctx->clients.entries[i].bufferReadyEvent, increment, FALSE);
  }
}

_Use_decl_annotations_
bool removeMidiEvent(DeviceContext *ctx, PKEVENT event) {
  for (ULONG i = 0; i < ctx->clients.midiEventCount; ++i) {
    if (ctx->clients.midiEvents[i] != event) continue;
    for (ULONG j = i + 1; j < ctx->clients.midiEventCount; ++j) ctx->clients.midiEvents[j - 1] = ctx->clients.midiEvents[j];
    ctx->clients.midiEventCount -= 1;
    ctx->clients.midiEvents[ctx->clients.midiEventCount] = nullptr;
    return true;
  }
  return false;
}
