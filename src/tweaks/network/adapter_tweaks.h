#pragma once
// The network-adapter tweaks: `netbios_off` (NetBIOS over TCP/IP off on every
// IP-enabled adapter), and the two withdrawn from applying but still probed and
// restored from their snapshots, `rss_queue_count` (at most 2 RSS queues per
// physical adapter) and `nic_interrupt_moderation_medium` (interrupt moderation
// "2", only where every driver offers it).
#include <memory>

#include "platform/platform.h"
#include "tweaks/tweak.h"

namespace kova::tweaks {

std::unique_ptr<Tweak> make_netbios_off(platform::Platform& platform);
std::unique_ptr<Tweak> make_rss_queue_count(platform::Platform& platform);
std::unique_ptr<Tweak> make_nic_interrupt_moderation(platform::Platform& platform);

}  // namespace kova::tweaks
