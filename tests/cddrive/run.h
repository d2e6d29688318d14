// Runs a program under the software drive and collects what it prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace cddrive {

struct Ran {
  int exitCode = -1;
  bool timedOut = false;
  std::string out, err;
};

// Runs argv with these variables added to the environment; kills it after boundSeconds.
Ran RunWith(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
            int boundSeconds = 120);

}  // namespace cddrive
