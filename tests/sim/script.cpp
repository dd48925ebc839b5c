/*
 * Holds the scripted replies and faults, each with a count of uses, and hands Take the ones for a
 * received command. A new Answer replaces the reply for its key, while Inject queues faults per
 * key and Take uses them from the front.
 */
#include "sim/script.h"

#include <utility>

namespace sim {
namespace {

// The entry for the exact command, else the one for its code.
template <class Map>
typename Map::iterator Find(Map& map, const std::string& command) {
  // Example: "STRG270" is looked up as itself first, then as "STRG"; a command of four letters or
  // fewer gets no code lookup.
  auto it = map.find(command);
  if (it == map.end() && command.size() > 4) it = map.find(command.substr(0, 4));
  return it;
}

// Uses up one of `times`; true when the entry is spent.
bool UseOnce(int& times) { return times > 0 && --times == 0; }

}  // namespace

bool Matches(const std::string& key, const std::string& command) {
  return key == command || (key.size() == 4 && command.size() > 4 && command.compare(0, 4, key) == 0);
}

void Script::Answer(const std::string& key, std::string reply, int times) {
  if (times == 0) return;
  replies_[key] = Reply{std::move(reply), times};
}

void Script::Inject(const std::string& key, Fault fault, int times) {
  if (times == 0) return;
  faults_[key].push_back(Faults{std::move(fault), times});
}

void Script::Clear(const std::string& key) {
  replies_.erase(key);
  faults_.erase(key);
}

Plan Script::Take(const std::string& command) {
  Plan plan;
  if (auto it = Find(replies_, command); it != replies_.end()) {
    plan.reply = it->second.text;
    // A negative count never reaches zero, so such an entry stays for every later command.
    if (UseOnce(it->second.times)) replies_.erase(it);
  }
  if (auto it = Find(faults_, command); it != faults_.end()) {
    auto& queue = it->second;
    plan.fault = queue.front().fault;
    if (UseOnce(queue.front().times)) queue.pop_front();
    if (queue.empty()) faults_.erase(it);
  }
  return plan;
}

}  // namespace sim
