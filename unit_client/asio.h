// Boost.Asio with its C++20 coroutines, as every program beside the console
// uses it.
#pragma once

// Boost 1.74's coroutine headers use std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>

namespace asio = boost::asio;
