// Performance counters, the graphics priority class and signature checks: what the
// measuring and the PresentMon checks read.
#include <algorithm>

#include "platform_contract/contract_machine.h"

namespace kova::contract {
namespace {

using namespace platform;

class CountersContract : public ContractTest {};

TEST_F(CountersContract, ACounterTheMachineDoesNotHaveIsRefused) {
  Pdh& pdh = platform().pdh;
  PdhQuery query;
  ASSERT_EQ(pdh.open_query(query), pdh::kSuccess);
  PdhCounter missing;
  EXPECT_NE(pdh.add_english_counter(query, "\\Kova No Such Object\\Nothing", missing), pdh::kSuccess);
  EXPECT_EQ(pdh.close_query(query), pdh::kSuccess);
}

TEST_F(CountersContract, TheProcessorTimeIsReadAfterTwoCollections) {
  if (!proves("pdh_processor_information")) return;
  Pdh& pdh = platform().pdh;
  PdhQuery query;
  ASSERT_EQ(pdh.open_query(query), pdh::kSuccess);
  PdhCounter total;
  ASSERT_EQ(pdh.add_english_counter(query, "\\Processor Information(_Total)\\% Processor Time", total),
            pdh::kSuccess);
  ASSERT_EQ(pdh.collect_query_data(query), pdh::kSuccess);
  EXPECT_EQ(pdh.formatted_value(total, pdh::kFmtDouble).cstatus, pdh::kCstatusInvalidData);
  ASSERT_EQ(pdh.collect_query_data(query), pdh::kSuccess);
  const PdhValue value = pdh.formatted_value(total, pdh::kFmtDouble);
  EXPECT_EQ(value.status, pdh::kSuccess);
  EXPECT_GE(value.value, 0.0);
  EXPECT_LE(value.value, 100.0 + 1e-6);
  EXPECT_EQ(pdh.close_query(query), pdh::kSuccess);
}

TEST_F(CountersContract, AnInstanceArrayIsSizedThenRead) {
  if (!proves("pdh_processor_information")) return;
  Pdh& pdh = platform().pdh;
  PdhQuery query;
  ASSERT_EQ(pdh.open_query(query), pdh::kSuccess);
  PdhCounter each;
  ASSERT_EQ(pdh.add_english_counter(query, "\\Processor Information(*)\\% Processor Time", each), pdh::kSuccess);
  ASSERT_EQ(pdh.collect_query_data(query), pdh::kSuccess);
  ASSERT_EQ(pdh.collect_query_data(query), pdh::kSuccess);
  const PdhArray sizing = pdh.formatted_array(each, pdh::kFmtDouble, 0);
  ASSERT_EQ(sizing.status, pdh::kMoreData);
  ASSERT_GT(sizing.buffer_size, 0u);
  const PdhArray read = pdh.formatted_array(each, pdh::kFmtDouble, sizing.buffer_size);
  ASSERT_EQ(read.status, pdh::kSuccess);
  EXPECT_EQ(read.items.size(), read.item_count);
  EXPECT_TRUE(std::ranges::any_of(read.items, [](const PdhInstanceValue& i) { return i.name == "_Total"; }));
  EXPECT_EQ(pdh.close_query(query), pdh::kSuccess);
}

TEST_F(CountersContract, TheGraphicsPriorityClassIsSetAndReadBack) {
  if (!proves("gpu_scheduling_priority")) return;
  auto process = platform().processes.open_process(platform().processes.current_process_id(),
                                                   kProcessQueryLimitedInformation | kProcessSetInformation);
  ASSERT_TRUE(process);
  const GpuPriorityAnswer before = platform().gpu.process_scheduling_priority_class(*process);
  ASSERT_EQ(before.status, ntstatus::kSuccess);
  ASSERT_EQ(platform().gpu.set_process_scheduling_priority_class(*process, kGpuPriorityHigh), ntstatus::kSuccess);
  EXPECT_EQ(platform().gpu.process_scheduling_priority_class(*process).priority_class, kGpuPriorityHigh);
  EXPECT_EQ(platform().gpu.set_process_scheduling_priority_class(*process, before.priority_class),
            ntstatus::kSuccess);
  EXPECT_TRUE(platform().processes.close_handle(*process));
}

TEST_F(CountersContract, AFileWithoutASignatureIsNeverTrusted) {
  const std::string plain = in_scratch("plain.dll");
  const std::string_view content = "not a signed image";
  ASSERT_TRUE(platform().files.write_whole(plain, {content.data(), content.size()}));
  EXPECT_NE(platform().trust.verify_file(plain), 0);
  EXPECT_NE(platform().trust.verify_file(in_scratch("missing.dll")), 0);
}

}  // namespace
}  // namespace kova::contract
