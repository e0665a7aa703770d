// Boost.URL, compiled into the client rather than linked from Debian's static library. That
// library is one object whose sources include <iostream> (for nothing they use), and its static
// initialiser then sets up the standard streams and the classic locale in every process at
// start: about 1 MB more memory for each driver process, which never writes to the standard
// streams through iostreams. Here the same sources are compiled without that header.
#define _GLIBCXX_IOSTREAM 1
#include <istream>
#include <ostream>

#include <boost/url/src.hpp>
