// Fuzz entry point of the datagram readers and matcher: any bytes the raw socket or the
// ping socket could deliver, matched against a small host table whose hosts have requests outstanding.
#include <cstddef>
#include <cstdint>

#include "core/HostGroup.h"
#include "probe/EchoPacket.h"

namespace {

hw::HostGroup* Table() {
  static hw::HostGroup* group = [] {
    hw::CreateGroup(8);
    for (int i = 0; i < 4; ++i) {
      hw::HostRecord* h = hw::AddHost(0);
      h->ipAddress.store(0x0100007F);
      // Every other host is an IPv6 host at ::1, for the ICMPv6 readers.
      if (i % 2 == 1) {
        h->ipAddress.store(0);
        h->SetIpv6Address(hw::Ip6Address::FromHalves(0, 1));
        h->family.store(hw::kFamilyIpv6);
      }
      for (int b = 0; b < 12; ++b) h->signature[b].store(static_cast<uint8_t>(b));
    }
    return hw::hostGroups[0];
  }();
  return group;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hw::HostGroup* group = Table();
  // Keep the requests outstanding so that matching runs to its end.
  for (uint32_t i = 0; i < group->count.load(); ++i) {
    group->Slot(i)->pendingSince.store(1000);
    group->Slot(i)->replyTick.store(0);
  }
  // The same bytes as the raw socket's datagram, and as the ping socket's reply and
  // error report (the ICMP message alone, about a request to the hosts' address).
  hw::IcmpReceiveInfo reply;
  reply.withIpHeader = false;
  reply.source = 0x0100007F;
  hw::IcmpReceiveInfo report = reply;
  report.errorReport = true;
  report.errorType = hw::kIcmpTimeExceeded;
  // And as the ICMPv6 sockets deliver them: raw, ping, the ping socket's error queue.
  hw::IcmpReceiveInfo reply6;
  reply6.withIpHeader = false;
  reply6.ipv6 = true;
  reply6.source6 = hw::Ip6Address::FromHalves(0, 1);
  hw::IcmpReceiveInfo ping6 = reply6;
  ping6.pingSocket = true;
  hw::IcmpReceiveInfo report6 = ping6;
  report6.errorReport = true;
  report6.errorType = hw::kIcmp6TimeExceeded;
  const hw::ParsedDatagram parsed[] = {
      hw::ParseIcmpDatagram(data, size),        hw::ParseIcmpMessage(data, size, reply),
      hw::ParseIcmpMessage(data, size, report), hw::ParseReceived(data, size, reply6),
      hw::ParseReceived(data, size, ping6),     hw::ParseReceived(data, size, report6)};
  for (const hw::ParsedDatagram& d : parsed) {
    if (d.kind != hw::kDatagramOther && d.signature != nullptr) {
      // The signature points into the datagram: it must lie inside it.
      volatile uint8_t last = d.signature[hw::kSignatureSize - 1];
      (void)last;
    }
    hw::MatchDatagram(d, group, 1500);
  }
  return 0;
}
