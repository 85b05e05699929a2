// Boost.JSON and Boost.URL are used in their header-only form: their sources are compiled once, here.
#include <boost/json/src.hpp>
#include <boost/url/src.hpp>
