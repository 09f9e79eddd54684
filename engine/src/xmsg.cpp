/*
 * Keeps its own copy of the message, and what() points into it.
 */
#include "engine/xmsg.h"

#include <utility>

xmsg::xmsg(std::string message) : message_(std::move(message)) {}

const char* xmsg::what() const noexcept { return message_.c_str(); }
