// The pages' blocking-call helper now lives in the public header, for the
// MCP web service's pages too.
#pragma once

#include "gantry/web/calls.hpp"
