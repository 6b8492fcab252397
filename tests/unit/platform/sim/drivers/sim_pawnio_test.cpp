// The simulated PawnIO driver as the machine's outside control and its service see it:
// the "pawnio" op's refusals, the service it keeps, and a profile without the driver.
#include <gtest/gtest.h>

#include "json/json.h"
#include "platform/sim/drivers/pawnio_service.h"
#include "platform/sim/machine/sim_control.h"
#include "support/sim_test.h"

namespace kova::platform::sim {
namespace {

class SimPawnIoTest : public testing::SimTest {
 protected:
  // Each request gets a SimControl of its own, so nothing passes from one request to the next
  // except through the machine and the fault list.
  std::string control(const std::string& request) {
    return SimControl(machine(), &faults()).handle(request);
  }
  std::string service_state() {
    return machine().with_state(MachineArea::services,
                                [](const MachineState& s) { return pawnio_service_state(s); });
  }
};

TEST_F(SimPawnIoTest, TheControlMovesTheServiceAndRefusesWhatTheMachineLacks) {
  // The fixture's default machine starts with the service running; the steps below build on each
  // other's state, so their order matters.
  EXPECT_EQ(service_state(), "running");
  EXPECT_EQ(control(R"({"op":"pawnio","state":"stopped"})"), R"({"state":"stopped"})");
  EXPECT_EQ(control(R"({"op":"pawnio","state":"absent"})"), R"({"state":"absent"})");
  EXPECT_EQ(service_state(), "absent");
  // An absent service can be brought back as long as the machine still has its driver entry. The
  // last part of the test removes that entry and gets a refusal for this same request.
  EXPECT_EQ(control(R"({"op":"pawnio","state":"running"})"), R"({"state":"running"})");
  const struct {
    const char* request;
    const char* error;
  } refused[] = {
      {R"({"op":"pawnio","state":"paused"})",
       R"("state" must be "running", "stopped" or "absent")"},
      {R"({"op":"pawnio","msr":{"index":4660,"value":1}})", "the processor has no register 4660"},
      {R"({"op":"pawnio","msr":{"index":418,"value":1,"processor":16}})",
       "the machine has no processor 16"},
      {R"({"op":"pawnio","msr":{"index":418,"value":1,"core":1}})", R"(msr: no member "core")"},
      {R"({"op":"pawnio","driver":"x"})", "unknown member"},
      {R"({"op":"pawnio","oc_mailbox":{"core":1}})", "the processor has no OC mailbox"},
      {R"({"op":"pawnio","oc_mailbox":{"plane":1}})", R"(oc_mailbox: no member "plane")"},
  };
  for (const auto& r : refused) {
    const auto answer = control(r.request);
    EXPECT_TRUE(is_control_error(answer)) << r.request;
    // The answer is JSON, so the expected text is escaped the same way before the search.
    // substr(1, 12) drops the opening quote and keeps twelve characters: for the first case that
    // is \"state\" mu, backslashes included.
    EXPECT_NE(answer.find(json::write_compact(json::Value(std::string(r.error))).substr(1, 12)),
              std::string::npos)
        << r.request << " " << answer;
  }
  // Another tool sets the mailbox's words.
  machine().mutate(MachineArea::drivers,
                   [](MachineState& s) { s.pawnio->oc_mailbox = SimOcMailbox{}; });
  // A mailbox request was refused above while the machine had none. The answer carries the service
  // state, which is still "running" after all the refusals.
  EXPECT_EQ(control(R"({"op":"pawnio","oc_mailbox":{"core":4282384384,"ring":7}})"),
            R"({"state":"running"})");
  const auto box = machine().with_state(
      MachineArea::drivers, [](const MachineState& s) { return *s.pawnio->oc_mailbox; });
  // The value is above 2147483647, so it comes through unchanged only if the member is read as an
  // unsigned number.
  EXPECT_EQ(box.written_core, 4282384384u);
  EXPECT_EQ(box.ring, 7u);
  // A machine whose profile names no driver has no service and refuses the op.
  machine().mutate(MachineArea::drivers | MachineArea::services, [](MachineState& s) {
    // The change touches both the service and the driver entry, so mutate names both areas; a
    // change outside the named areas stops the simulator.
    set_pawnio_service_state(s, "absent");
    s.pawnio.reset();
  });
  EXPECT_EQ(control(R"({"op":"pawnio","state":"running"})"),
            R"({"error":"the machine's profile names no PawnIO driver"})");
  // The refused request did not create the service again.
  EXPECT_EQ(service_state(), "absent");
}

TEST_F(SimPawnIoTest, AProfileThatNamesTheDriverRegistersItsKernelService) {
  // This test works on a decoded state of its own and leaves the fixture's machine alone.
  auto state = decode_machine_state(default_machine_profile());
  ASSERT_TRUE(state);
  const auto it = std::find_if(state->services.begin(), state->services.end(),
                               [](const SimService& s) { return s.name == kSimPawnIoService; });
  // The lines below read through the iterator and erase it, so the test has to end here if the
  // service is not found.
  ASSERT_NE(it, state->services.end());
  EXPECT_EQ(it->service_type, 1u);
  EXPECT_EQ(it->state, 4u);
  state->pawnio->running = false;
  // With the entry gone, install_profile_drivers has to register the service anew, and "stopped"
  // can only come from the running flag cleared above.
  state->services.erase(it);
  install_profile_drivers(*state);
  EXPECT_EQ(pawnio_service_state(*state), "stopped");
}

}  // namespace
}  // namespace kova::platform::sim
