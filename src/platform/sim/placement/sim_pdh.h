#pragma once
// PDH on the simulated machine: the counters a tuning tool reads, computed from the
// machine's workloads at each collection. Processor time follows where the threads'
// load is placed; disk and page-fault rates follow the processes' I/O and working
// sets. Queries belong to the process that opened them, as on Windows.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/pdh.h"
#include "platform/sim/sim_machine.h"

namespace kova::platform::sim {

class SimPdh final : public Pdh {
 public:
  explicit SimPdh(SimMachine& machine) : machine_(machine) {}
  std::uint32_t open_query(PdhQuery& query) override;
  std::uint32_t add_english_counter(PdhQuery query, const std::string& path, PdhCounter& counter) override;
  std::uint32_t collect_query_data(PdhQuery query) override;
  PdhValue formatted_value(PdhCounter counter, std::uint32_t format) override;
  PdhArray formatted_array(PdhCounter counter, std::uint32_t format, std::uint32_t buffer_size) override;
  std::uint32_t close_query(PdhQuery query) override;

  enum class Kind { processor_time, disk_queue_length, disk_write_bytes, page_faults };

 private:
  struct Counter {
    std::uintptr_t query = 0;
    Kind kind = Kind::processor_time;
    std::string instance;  // "*" for every instance
    // What the last two collections read: the running totals (rates) and the time.
    std::vector<PdhInstanceValue> values;
    bool has_values = false;
  };
  struct Query {
    int collections = 0;
    std::uint64_t last_time = 0;
    // Running totals at the last collection, per counter kind.
    double last_disk_write_bytes = 0;
    double last_page_faults = 0;
  };
  PdhValue with_odd_reading(PdhValue value);
  void collect_counter(Counter& c, const Query& q, std::uint64_t now, double disk_write_bytes, double page_faults);

  SimMachine& machine_;
  std::mutex mutex_;
  std::map<std::uintptr_t, Query> queries_;
  std::map<std::uintptr_t, Counter> counters_;
  std::uintptr_t next_ = 0x5000;
};

}  // namespace kova::platform::sim
