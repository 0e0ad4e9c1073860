/*
 * Numbers paths from 0 in order of first sight; a repeat keeps its number.
 */
#include "bundler/script_graph.h"

namespace bundler {

uint32_t PathTable::Intern(const std::string& path) {
  auto [it, added] = ids_.try_emplace(path, static_cast<uint32_t>(paths_.size()));
  if (added) paths_.push_back(path);
  return it->second;
}

}  // namespace bundler
