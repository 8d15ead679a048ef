#pragma once
// `cores`: reads the processor topology, loads one physical core at a time, prints the cycle's
// JSON document and saves the requested files.

#include <ostream>

#include "app/cli.hpp"
#include "platform/system.hpp"
#include "report/host.hpp"

namespace zirtavo {

// 0 when every tested core passed, 1 when one failed or did too little work, 2 for a usage
// error or an output that cannot be reserved or written (the message is on `err`), the
// interrupt status after Ctrl-C.
int cores_command(const command::Cores& command, platform::SystemSnapshot& snapshot,
                  platform::ComponentList* components, const Host& host, std::uint64_t started_at_unix_s,
                  std::ostream& out, std::ostream& err);

}  // namespace zirtavo
