#pragma once
// The line a failed run prints on standard output.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace covergrid {

// For the exception e: the message of a std::runtime_error or std::domain_error
// (the failures the run reports by name), else "Error unknown type" (exhausted
// memory and anything unforeseen). The caller ends the line.
inline std::string failureLine(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::runtime_error& r) {
    return r.what();
  } catch (const std::domain_error& d) {
    return d.what();
  } catch (...) {
    return "Error unknown type";
  }
}

}  // namespace covergrid
