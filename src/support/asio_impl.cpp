// Asio's out-of-line code, compiled once for the whole program: every target builds with
// BOOST_ASIO_SEPARATE_COMPILATION, so the other units only see declarations.
#include <boost/asio/impl/src.hpp>
