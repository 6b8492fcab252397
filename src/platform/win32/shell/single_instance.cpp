// One running desktop per user on Windows: not built yet (a named mutex and the
// hand-over over a named pipe take the place of the Linux lock and socket). Until
// then a desktop start says so and ends instead of running beside another one.
#include "platform/shell/single_instance.h"

namespace kova::platform::shell {

Result<SingleInstance::Claim> SingleInstance::claim(const std::string&, const InstanceMessage&,
                                                    const ClaimTiming&) {
  return fail("single instance: 此版本尚未提供 (os error 120)");
}

SingleInstance::~SingleInstance() = default;
void SingleInstance::start(Receiver) {}
void SingleInstance::keep_lock_until_process_end() {}

}  // namespace kova::platform::shell
