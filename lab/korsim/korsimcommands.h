// The korsim command line: plug readers, insert cards, inject faults.
#pragma once
#include <ostream>
#include <string>
#include <vector>

namespace korsim {
// Runs one command (argv without the program name); 0 on success, 1 when
// `verify` finds no match, 2 with a message on err for bad input or a lab failure.
int run(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);
}  // namespace korsim
