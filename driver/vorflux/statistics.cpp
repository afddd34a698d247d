// vorflux: the statistics words of asioInfo that sum up a transfer (the one-word updates are
// inline in driver.h).
#include "driver.h"

_Use_decl_annotations_
void recordEmptyInPackets(DeviceContext *ctx, const _URB_ISOCH_TRANSFER &urb) {
  bool firstEmpty = true;
  for (ULONG i = 0; i < urb.NumberOfPackets; ++i) {
    if (urb.IsoPacket[i].Length != 0) continue;
    // The packet bit map starts afresh with each transfer that has an empty packet.
    if (firstEmpty) statsSet(ctx, StatsWord::rdUframeErrorIdxs, 0);
    firstEmpty = false;
    ctx->info->stats[StatsWord::rdUframeErrorIdxs] |= 1u << (i % 32);
    statsAdd(ctx, StatsWord::readEmptyPackets);
    statsSet(ctx, StatsWord::rdUframeError, static_cast<ULONG>(urb.IsoPacket[i].Status));
  }
}

_Use_decl_annotations_
void recordInFailure(DeviceContext *ctx, NTSTATUS requestStatus, const _URB_ISOCH_TRANSFER &urb) {
  statsSet(ctx, StatsWord::rdReqError, static_cast<ULONG>(requestStatus));
  statsSet(ctx, StatsWord::rdUrbError, static_cast<ULONG>(urb.Hdr.Status));
  statsSet(ctx, StatsWord::rdUframeError, static_cast<ULONG>(urb.IsoPacket[0].Status));
}

_Use_decl_annotations_
void recordInTransfer(DeviceContext *ctx, ULONG packets, ULONG frames, bool emptyPacket, bool crossed) {
  StreamState &stream = ctx->stream;
  // A transfer with an empty packet carries made-up frames: it does not count towards the rate.
  if (!emptyPacket) {
    stream.totalFramesReceived += frames;
    stream.totalInMilliseconds += packets / kPacketsPerFrame;
    if (stream.totalInMilliseconds != 0) {
      statsSet(ctx, StatsWord::estSampleRate,
               static_cast<ULONG>(stream.totalFramesReceived * 1000 / stream.totalInMilliseconds));
    }
  }
  recordHistory(ctx, StatsWord::leftoverRdBufIndex, stream.framesIntoBlock);
  recordHistory(ctx, StatsWord::readReqSamplesIndex, frames);
  // Transfers are sized to end at a boundary; one that ends short of it ran "under".
  if (!stream.smallBlockMode && !crossed) statsAdd(ctx, StatsWord::kernUnder);
  statsSet(ctx, StatsWord::unusedUsbRdBuf, stream.framesIntoBlock);
  statsSet(ctx, StatsWord::pendingRdFrames, stream.framesInFlight);
}

_Use_decl_annotations_
void recordOutCompletion(DeviceContext *ctx, bool ok, NTSTATUS requestStatus, const _URB_ISOCH_TRANSFER &urb) {
  if (ok) {
    for (ULONG i = 0; i < urb.NumberOfPackets; ++i) {
      if (USBD_SUCCESS(urb.IsoPacket[i].Status) && urb.IsoPacket[i].Length != 0) continue;
      statsAdd(ctx, StatsWord::writeBadPackets);
      statsSet(ctx, StatsWord::wrUframeError, static_cast<ULONG>(urb.IsoPacket[i].Status));
    }
  } else {
    statsSet(ctx, StatsWord::wrReqError, static_cast<ULONG>(requestStatus));
    statsSet(ctx, StatsWord::wrUrbError, static_cast<ULONG>(urb.Hdr.Status));
    statsSet(ctx, StatsWord::wrUframeError, static_cast<ULONG>(urb.IsoPacket[0].Status));
  }
  statsAdd(ctx, ok ? StatsWord::writesOk : StatsWord::writesFailed);
}
