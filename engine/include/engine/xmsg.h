// The exception base of the data engine library. Every exception the library
// throws derives from xmsg and carries exactly one message string, which is
// copied along with the exception object.
#pragma once

#include <exception>
#include <string>

class xmsg : public std::exception {
 public:
  explicit xmsg(std::string message);

  // The message given at construction.
  const std::string& why() const noexcept { return message_; }
  const char* what() const noexcept override;

 private:
  std::string message_;
};
