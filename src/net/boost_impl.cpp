// The one translation unit that compiles Asio and Beast (separate compilation mode);
// every other file includes only their declarations.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
