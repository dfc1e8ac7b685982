// Boost.Asio with its C++20 coroutines, as every program beside the console
// uses it.
#pragma once

// Boost 1.74's coroutine headers use std::exchange without including it.
#include <utility>

// Boost 1.74 looks for coroutines in clang only under their experimental
// name; clang has them as C++20 does (the fuzzing build is clang's).
#if defined(__clang__) && defined(__cpp_impl_coroutine) && !defined(BOOST_ASIO_HAS_CO_AWAIT)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#define BOOST_ASIO_HAS_STD_COROUTINE 1
#endif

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
