// Machine facts for tests: the test sets each answer before handing the object out.
//
// Thread safety: the answers must be set before any other thread reads them.
#pragma once

#include <string>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/system_info.hpp"

namespace vls::platform {

class FakeSystemInfo final : public SystemInfo {
 public:
  base::Result<std::string> computer_name = std::string("PC-TEST");
  base::Result<std::string> dns_domain = std::string();
  base::Result<MemoryStatus> memory = MemoryStatus{};
  uint64_t tick_count = 0;
  uint32_t logical_processors = 1;
  ProductType product_type = ProductType::kWorkstation;

  base::Result<std::string> ComputerName() const override { return computer_name; }
  base::Result<std::string> DnsDomain(size_t buffer_units) const override {
    // Long enough for what tests set; the real limit is counted in UTF-16 units.
    if (dns_domain && dns_domain->size() + 1 > buffer_units) {
      return base::Fail(FromCode(kErrorMoreData));
    }
    return dns_domain;
  }
  base::Result<MemoryStatus> GlobalMemoryStatus() const override { return memory; }
  uint64_t TickCount64() const override { return tick_count; }
  uint32_t LogicalProcessorCount() const override { return logical_processors; }
  ProductType OsProductType() const override { return product_type; }
};

}  // namespace vls::platform
