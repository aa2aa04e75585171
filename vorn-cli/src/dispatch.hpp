// Turns the parsed command line into work.
#pragma once

#include "cli.hpp"

namespace vorn::commands {

// Runs the command; its failure propagates unchanged as an exception.
void dispatch(cli::Cli cli);

}  // namespace vorn::commands
