// Beast's out-of-line code, compiled once for the whole program: every target builds with
// BOOST_BEAST_SEPARATE_COMPILATION, so the other units only see declarations.
#include <boost/beast/src.hpp>
