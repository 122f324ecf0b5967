// The non-template parts of Asio and Beast, compiled once here instead of in every
// translation unit that uses them (the build defines *_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
