// Clients in real child processes (host_client_peer) of a host served from the test process over
// its socket, so the test can watch the kernel side while the clients act.
#include "host_test_support.h"

#include "kmsim/accounting.h"
#include "kmsim/thread_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using hosttest::Peer;

class CrossProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    hostsim::KernelHost::Options options;
    options.serveInProcess = false;
    host_ = std::make_unique<hostsim::KernelHost>(options);
    device_ = host_->attach(sim::MixerVariant::normal);
    published_ = std::make_unique<hostsim::PublishedHost>(*host_);
    std::string error;
    ASSERT_TRUE(published_->start(nullptr, &error)) << error;
  }
  void TearDown() override {
    published_.reset();
    host_->stop();
    std::string report;
    EXPECT_TRUE(host_->accountingClean(&report)) << report;
  }

  zvtest::TempRoot root_;
  std::unique_ptr<hostsim::KernelHost> host_;
  std::unique_ptr<hostsim::PublishedHost> published_;
  int device_ = 0;
};

TEST_F(CrossProcess, TwoClientsShareTheRegionsAtTheirOwnAddresses) {
  Peer first("first", {"open", "init", "pattern:90", "pause", "close", "pause"});
  ASSERT_TRUE(first.waitReady());
  ASSERT_EQ(first.value("init", "error"), "0");
  EXPECT_EQ(first.value("init", "slot"), "0");

  Peer second("second", {"open", "init", "readrecord", "pause", "init", "pause"});
  ASSERT_TRUE(second.waitReady());
  ASSERT_EQ(second.value("init", "error"), "0");
  EXPECT_EQ(second.value("init", "slot"), "1");
  EXPECT_EQ(second.value("record", "first"), "90");  // the first client's pattern
  EXPECT_EQ(second.value("record", "last"), "90");
  EXPECT_NE(first.value("init", "record"), second.value("init", "record"));
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 8u);

  first.go();  // the first client closes its handle
  ASSERT_TRUE(first.waitReady());
  EXPECT_EQ(first.value("close", "result"), "ok");
  EXPECT_TRUE(hosttest::eventually([] { return kmsim::memoryAccounting().userMappings == 4u; }));

  // The second client is now alone at the head of the table; its views were left alone.
  second.go();
  ASSERT_TRUE(second.waitReady());
  EXPECT_EQ(second.value("init", "error"), std::to_string(ERROR_INVALID_FUNCTION));  // already initialised
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 4u);
  first.go();
  second.go();
  EXPECT_EQ(first.process().wait(), 0);
  EXPECT_EQ(second.process().wait(), 0);
}

TEST_F(CrossProcess, KilledClientReleasesItsEntryEventAndViews) {
  Peer victim("victim", {"open", "init", "pause"});
  ASSERT_TRUE(victim.waitReady());
  ASSERT_EQ(victim.value("init", "slot"), "0");
  Peer witness("witness", {"open", "init", "pause", "open", "init", "pause"});
  ASSERT_TRUE(witness.waitReady());
  ASSERT_EQ(witness.value("init", "slot"), "1");
  EXPECT_EQ(kmsim::liveEventReferences(), 2u);
  EXPECT_EQ(kmsim::memoryAccounting().userMappings, 8u);

  victim.process().kill(SIGKILL);
  EXPECT_EQ(victim.process().wait(), -SIGKILL);
  EXPECT_TRUE(hosttest::eventually([] {
    return kmsim::liveEventReferences() == 1u && kmsim::memoryAccounting().userMappings == 4u;
  }));
  // The dead client's table entry is free again: a new client of the witness takes slot 0.
  witness.go();
  ASSERT_TRUE(witness.waitReady());
  EXPECT_EQ(witness.value("init", "error"), "0");
  EXPECT_EQ(witness.value("init", "slot"), "0");
  witness.go();
  EXPECT_EQ(witness.process().wait(), 0);
  EXPECT_TRUE(hosttest::eventually([] { return kmsim::liveEventReferences() == 0u; }));
}

TEST_F(CrossProcess, TheClientsEventIsTheOneTheDriverSignals) {
  Peer client("client", {"open", "init", "dispose", "waitevent", "close"});
  EXPECT_EQ(client.process().wait(), 0);
  EXPECT_EQ(client.value("dispose", "error"), "0");
  EXPECT_EQ(client.value("waitevent", "result"), std::to_string(WAIT_OBJECT_0));
}

TEST_F(CrossProcess, TheCallersThreadPriorityTravelsWithEachRequest) {
  // The driver finds the priority byte of the client's thread record only if each request carries
  // the priority the client's thread has at that moment.
  Peer client("client", {"open", "init", "negotiate", "register", "close"});
  EXPECT_EQ(client.process().wait(), 0);
  EXPECT_EQ(client.value("negotiate", "error"), "0");
  EXPECT_EQ(client.value("negotiate", "offset"), std::to_string(kmsim::kThreadPriorityOffset));
  EXPECT_EQ(client.value("negotiate", "advanced"), "0");
  EXPECT_EQ(client.value("register", "error"), "0");
}

TEST_F(CrossProcess, SurpriseRemovalWakesClientsRefusesControlsAndKeepsViews) {
  Peer client("client", {"open", "init", "pattern:33", "pause", "waitevent", "gone", "clientid", "readrecord",
                         "close", "pause", "open", "clientid", "close"});
  ASSERT_TRUE(client.waitReady());
  ASSERT_EQ(client.value("init", "error"), "0");
  ASSERT_TRUE(host_->surpriseRemove(device_));
  client.go();
  ASSERT_TRUE(client.waitReady());
  EXPECT_EQ(client.value("waitevent", "result"), std::to_string(WAIT_OBJECT_0));
  EXPECT_EQ(client.value("gone", "deviceGone"), "1");
  EXPECT_EQ(client.value("gone", "streaming"), "0");
  EXPECT_EQ(client.value("clientid", "error"), std::to_string(ERROR_INVALID_HANDLE));
  EXPECT_EQ(client.value("record", "first"), "33");
  ASSERT_TRUE(host_->replug(device_));
  client.go();
  EXPECT_EQ(client.process().wait(), 0);
  EXPECT_EQ(client.value("open", "error"), "0");
  EXPECT_EQ(client.value("clientid", "error"), "0");
}

// Plug and play and power from outside, as a certification lab drives them, with the clients in
// other processes.

TEST_F(CrossProcess, ClientOfAStoppedAndRestartedDeviceWorksAgainWithANewHandle) {
  Peer client("client", {"open", "init", "pause", "clientid", "close", "pause", "open", "clientid", "init", "info",
                         "close"});
  ASSERT_TRUE(client.waitReady());
  ASSERT_EQ(client.value("init", "error"), "0");
  uint32_t status = 0;
  ASSERT_TRUE(host_->stopDevice(device_, &status)) << std::hex << status;
  client.go();
  ASSERT_TRUE(client.waitReady());
  EXPECT_EQ(client.value("clientid", "error"), std::to_string(ERROR_INVALID_HANDLE));  // the old handle
  ASSERT_TRUE(host_->startDevice(device_, &status)) << std::hex << status;
  client.go();
  EXPECT_EQ(client.process().wait(), 0);
  EXPECT_EQ(client.value("open", "error"), "0");
  EXPECT_EQ(client.value("clientid", "error"), "0");
  EXPECT_EQ(client.value("init", "error"), "0");
  EXPECT_EQ(client.value("info", "error"), "0");
  EXPECT_EQ(client.value("info", "deviceGone"), "0");
}

TEST_F(CrossProcess, ClientsWaitingInOtherProcessesReadDeviceGoneRightAfterTheRemovalWakesThem) {
  // The wake and the flag race only within microseconds: several removals, several clients each.
  constexpr int kRemovals = 5;
  constexpr int kClients = 3;
  for (int removal = 0; removal < kRemovals; ++removal) {
    SCOPED_TRACE("removal " + std::to_string(removal));
    std::vector<std::unique_ptr<Peer>> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<Peer>(
          "client" + std::to_string(removal) + "_" + std::to_string(i),
          std::vector<std::string>{"open", "init", "stream", "pause", "waitstop", "close"}));
    }
    for (auto &client : clients) {
      ASSERT_TRUE(client->waitReady());
      ASSERT_EQ(client->value("init", "error"), "0");
      ASSERT_EQ(client->value("stream", "error"), "0");
      client->go();
    }
    // Let every client block in its wait (streaming wakes them once a block meanwhile).
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(host_->surpriseRemove(device_));
    for (auto &client : clients) {
      EXPECT_EQ(client->process().wait(), 0);
      EXPECT_EQ(client->value("waitstop", "result"), std::to_string(WAIT_OBJECT_0));
      EXPECT_EQ(client->value("waitstop", "streaming"), "0");
      EXPECT_EQ(client->value("waitstop", "deviceGone"), "1");
    }
    ASSERT_TRUE(host_->replug(device_));
  }
}

TEST_F(CrossProcess, ControlsFromAnotherProcessDuringSleepAnswerOrFailAtOnce) {
  Peer client("client", {"open", "init", "pause", "sleepcontrols", "pause", "clientid", "close"});
  ASSERT_TRUE(client.waitReady());
  ASSERT_TRUE(host_->sleep());
  client.go();
  // The peer must finish its controls while the device still sleeps: nothing waits for the wake.
  ASSERT_TRUE(client.waitReady());
  EXPECT_EQ(client.value("sleepcontrols", "clientid"), "0");
  EXPECT_EQ(client.value("sleepcontrols", "info"), "0");
  EXPECT_EQ(client.value("sleepcontrols", "get65"), "0");  // answered from the shared record
  EXPECT_EQ(client.value("sleepcontrols", "get69"), std::to_string(ERROR_NOT_READY));  // needs the mixer
  EXPECT_LT(std::atof(client.value("sleepcontrols", "worstms").c_str()), 1000.0);
  ASSERT_TRUE(host_->resume());
  client.go();
  EXPECT_EQ(client.process().wait(), 0);
  EXPECT_EQ(client.value("clientid", "error"), "0");
}

struct EventAccessCase {
  const char *name;
  DWORD access;
  DWORD error;
};

class CrossProcessEventAccess : public CrossProcess, public ::testing::WithParamInterface<EventAccessCase> {};

// The driver references the client's MIDI event with SYNCHRONIZE, resolved in the client's handle
// table: a handle without that right is refused.
TEST_P(CrossProcessEventAccess, EventHandleMustGrantSynchronize) {
  Peer client("client", {"open", "midievent:" + std::to_string(GetParam().access), "close"});
  EXPECT_EQ(client.process().wait(), 0);
  EXPECT_EQ(client.value("midievent", "error"), std::to_string(GetParam().error));
}

INSTANTIATE_TEST_SUITE_P(Rights, CrossProcessEventAccess,
                         ::testing::Values(EventAccessCase{"modifyStateOnly", EVENT_MODIFY_STATE, ERROR_ACCESS_DENIED},
                                           EventAccessCase{"synchronize", SYNCHRONIZE, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
