#pragma once

#include "platform/operation_error.h"
#include "platform/program_end.h"

namespace k731 {

/// For tests: the error number that `operation` raises, or 0 when it raises none.
template <typename Operation>
int errorNumberOf(Operation&& operation) {
  try {
    operation();
  } catch (const OperationError& error) {
    return error.number();
  }
  return 0;
}

/// For tests: the exit status of the ProgramEnd that `operation` throws, or -1 when
/// it throws none.
template <typename Operation>
int endStatusOf(Operation&& operation) {
  try {
    operation();
  } catch (const ProgramEnd& end) {
    return end.exitStatus;
  }
  return -1;
}

}  // namespace k731
