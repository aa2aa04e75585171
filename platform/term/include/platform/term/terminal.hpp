// The terminal the process runs in: detection and hidden input.
#pragma once

#include <cstddef>

#include <string>
#include <string_view>

namespace platform::term {

bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();
// Columns of the terminal on standard output; 0 when it is none or its size is unknown.
std::size_t stdout_columns();

// Shows the prompt on the controlling terminal and reads one line there with
// echo off (standard input is not used). Throws std::system_error when there
// is no terminal or reading fails. The line feed is not part of the result.
std::string prompt_hidden(std::string_view prompt);

}  // namespace platform::term
