#include "soak/answer_ledger.h"

namespace tovek::soak {

void AnswerLedger::expect(const std::string& id, Expectation expectation) {
  std::lock_guard lock(mutex_);
  waiting_[id].push_back(std::move(expectation));
  ++outstanding_;
}

bool AnswerLedger::answer(const core::json::object& response, std::string& problem) {
  const core::json::string* id = core::json::find_string(response, "id");
  if (id == nullptr) {
    problem = "an answer without an id: " + core::json::canonical_json(response);
    return false;
  }
  Expectation expected;
  {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(std::string(*id));
    if (it == waiting_.end() || it->second.empty()) {
      problem = "an answer nobody waits for (lost order or a duplicate): " + core::json::canonical_json(response);
      return false;
    }
    expected = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) waiting_.erase(it);
    --outstanding_;
    ++answered_;
    ++kinds_[expected.kind];
  }
  const core::json::value* ok = core::json::find(response, "ok");
  const bool succeeded = ok != nullptr && ok->is_bool() && ok->as_bool();
  if (expected.code.empty()) {
    const core::json::value* result = core::json::find(response, "result");
    if (succeeded && result != nullptr && result->is_object() &&
        (!expected.check || expected.check(result->as_object()))) {
      return true;
    }
  } else {
    const core::json::string* code = core::json::find_string(response, "code");
    const core::json::string* message = core::json::find_string(response, "message");
    if (!succeeded && code != nullptr && *code == expected.code && message != nullptr && *message == expected.message) {
      return true;
    }
  }
  problem = "a " + expected.kind + " request expected " +
            (expected.code.empty() ? std::string("success") : expected.code + "/" + expected.message) + " and got " +
            core::json::canonical_json(response);
  return false;
}

std::size_t AnswerLedger::outstanding() const {
  std::lock_guard lock(mutex_);
  return outstanding_;
}

std::size_t AnswerLedger::answered() const {
  std::lock_guard lock(mutex_);
  return answered_;
}

std::string AnswerLedger::waiting() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [id, expected] : waiting_) {
    for (const auto& e : expected) out += (out.empty() ? "" : ", ") + id + " (" + e.kind + ")";
  }
  return out;
}

std::string AnswerLedger::tally() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (const auto& [kind, count] : kinds_) {
    if (!out.empty()) out += ", ";
    out += kind + " " + std::to_string(count);
  }
  return out;
}

}  // namespace tovek::soak
