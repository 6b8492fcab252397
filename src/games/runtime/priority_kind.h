#pragma once
// The tick, release and restore-all that the I/O and process priority kinds share:
// instances no longer handed in are given back, a due re-assertion is written, new
// instances get their first write, tracked ones their health check, and every target
// one outcome. Each kind supplies its reads, writes, texts and where it departs from
// the shared order. Every call needs runtime_write_lock held.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/games_context.h"
#include "games/probes/probe_journal.h"
#include "games/runtime/kind_state.h"
#include "games/runtime/priority_journal.h"

namespace kova::games::runtime {

using probes::RuntimeWriteGuard;

class PriorityKind {
 public:
  explicit PriorityKind(GamesContext& context) : context_(context) {}
  virtual ~PriorityKind() = default;

  std::vector<RuntimeKindOutcome> maintain(RuntimeKindState& state, const std::vector<KindTarget>& targets,
                                           const RuntimeWriteGuard& held);
  // Gives one tracked instance back: its original value when the tool wrote one and
  // the value is still the tool's; the state goes once that read back (or the game
  // is gone). A failure keeps the state and the journal.
  std::optional<std::string> release(RuntimeKindState& state, const PriorityInstanceKey& key,
                                     const RuntimeWriteGuard& held);
  // Releases every instance; the failures "<game id>(<pid>): <text>" joined with "; ".
  std::optional<std::string> release_all(RuntimeKindState& state, const RuntimeWriteGuard& held);
  // Puts one journal's original back after the identity checks and removes the
  // journal. `tool_value`: what the tool's own write left, when a rollback knows it
  // (a class the system granted in place of the one asked for); a current value
  // other than the target and that one is someone else's and is not taken over.
  std::optional<std::string> restore_from_journal(const std::string& path, const PriorityJournal& journal,
                                                  std::optional<std::uint32_t> tool_value,
                                                  const RuntimeWriteGuard& held);
  // The start-up walk of the kind's folder.
  std::optional<std::string> replay_journals(const RuntimeWriteGuard& held);

 protected:
  struct Texts {
    std::string_view folder;
    std::string_view version_refusal;
    std::string_view missing_journal;
    IdentityTexts identity;
  };
  virtual const Texts& texts() const = 0;
  virtual std::string name(std::uint32_t value) const = 0;
  virtual bool journal_values_valid(const PriorityJournal& journal) const = 0;
  // Whether a tracked instance must be released and written afresh for `target`.
  virtual bool request_changed(const RuntimeInstanceState& instance, const KindTarget& target) const = 0;
  // The process kind settles a changed request before a due re-assertion; the I/O
  // kind re-asserts first.
  virtual bool change_before_rewrite() const = 0;
  // A refusal of every first write while the kind's recovery error is set.
  virtual std::optional<std::string> first_write_block(const RuntimeKindState& state) const = 0;
  // The first write of an instance: its state, or the text that becomes its last
  // error. May set the kind's recovery error.
  virtual Result<RuntimeInstanceState> first_write(RuntimeKindState& state, const KindTarget& target,
                                                   const RuntimeWriteGuard& held) = 0;
  // The due re-assertion: sets the phase, detail and current value; the window is
  // the caller's.
  virtual void rewrite(RuntimeInstanceState& instance, std::uint64_t now) = 0;
  // The value of a tracked instance for its health check.
  virtual Result<std::uint32_t> health_read(const RuntimeInstanceState& instance) = 0;
  // On the opened instance: writes `journal.original_priority` back when the current
  // value is one of `ours`, reads it back; nullopt when settled.
  virtual std::optional<std::string> put_back(probes::LimitedProcess& process, const PriorityJournal& journal,
                                              const std::vector<std::uint32_t>& ours) = 0;

  // The rollback of a first write that did not land: the text that goes on record.
  std::string roll_back(const std::string& failure, const std::string& path, const PriorityJournal& journal,
                        std::optional<std::uint32_t> read_back, const RuntimeWriteGuard& held,
                        std::optional<std::string>* rollback_failure = nullptr);
  RuntimeInstanceState new_instance(const KindTarget& target, const std::string& image_path, std::uint32_t current,
                                    std::uint64_t now) const;
  void record_write(const char* label);

  GamesContext& context_;

 private:
  void health_check(RuntimeInstanceState& instance, std::uint64_t now);
  void rewrite_due(RuntimeInstanceState& instance, std::uint64_t now);
  RuntimeKindOutcome outcome(const RuntimeKindState& state, const KindTarget& target) const;
};

}  // namespace kova::games::runtime
