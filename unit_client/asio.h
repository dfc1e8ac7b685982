// Boost.Asio with its C++20 coroutines, as every program beside the console
// uses it.
#pragma once

// Boost 1.74's coroutine headers use std::exchange without including it.
#include <utility>

#include <boost/asio.hpp>

namespace asio = boost::asio;

// Whether a socket could not be opened or accepted for want of descriptors:
// the process's (EMFILE) or the system's (ENFILE); Winsock says it has no
// sockets left as "no buffer space".
inline bool OutOfDescriptors(const boost::system::error_code& error) {
    if (error == asio::error::no_descriptors)
        return true;
#ifdef _WIN32
    return error == asio::error::no_buffer_space;
#else
    return error == boost::system::errc::too_many_files_open_in_system;
#endif
}
