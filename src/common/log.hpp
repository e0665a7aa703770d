// The leveled logger: one line per call, written with one write so that lines from several
// threads never interleave. Debug and Error lines go to standard error (Debug only while debug
// output is on), Info and Warn lines to standard output.
#pragma once

#include <string_view>

namespace vantro::log {

void setDebug(bool on);
bool debugEnabled();

void Debug(std::string_view line);
void Info(std::string_view line);
void Warn(std::string_view line);
void Error(std::string_view line);

}  // namespace vantro::log
