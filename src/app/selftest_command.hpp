#pragma once
// `selftest`: runs the self-test, prints its JSON document and saves the requested files.

#include <ostream>

#include "app/cli.hpp"
#include "report/host.hpp"
#include "platform/system.hpp"

namespace zirtavo {

// 0 when every verifier that can run here proved itself, 1 otherwise, 2 when an output file
// cannot be reserved or written (the message is on `err`), the interrupt status after Ctrl-C.
int selftest_command(const command::SelfTest& command, platform::SystemSnapshot& snapshot, const Host& host,
                     std::ostream& out, std::ostream& err);

}  // namespace zirtavo
