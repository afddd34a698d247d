#include "asio/streaming_restart_count.h"

#include <atomic>

namespace {

std::atomic<uint32_t> gRestarts{0};

}  // namespace

uint32_t uStreamingRestartCount() { return gRestarts.load(std::memory_order_acquire); }
void uNoteStreamingRestarted() { gRestarts.fetch_add(1, std::memory_order_acq_rel); }
