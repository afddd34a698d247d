// Sends one control command to the daemon of this root ("unplug", "replug", "sleep", "resume",
// "status", "stop") and returns its answer.
#pragma once

#include <cstdint>
#include <string>

namespace hostsim {

// False when no daemon answered (*reply then says why); otherwise *status is the command's
// NTSTATUS and *reply its text.
bool sendAdminCommand(const std::string &command, std::string *reply, uint32_t *status);

}  // namespace hostsim
