// reasons.cpp - the short meaning of every reason code the queue interface
// calls give, for programs that show a reason to a person
// ("reason 2053 (the queue is full)"). Kept in ascending order of code.
#include <algorithm>
#include <cstdint>
#include <iterator>

#include "vzreason.h"

namespace {

// One row of the table below. The rows are filled in by position, so the code has to stay the
// first field and the text the second.
struct ReasonEntry {
  // The search key, compared as a signed number.
  std::int32_t code;
  // Points to a string literal, so it stays valid for the life of the program. No row holds null,
  // which leaves null free to mean that a code has no row.
  const char* text;
};

// The lookup is a binary search, so a new row must go in at its place by code: a row out of order
// can make the search miss codes that are present, without any error. Each code should appear
// once, since of two equal rows next to each other only the first would ever be found. Gaps are
// fine, as between 2011 and 2013, and so is adding or removing rows, because the search takes its
// bounds from the array itself.
const ReasonEntry kReasons[] = {
    {0, "no reason to report"},
    {2001, "the alias's base queue is of a type that cannot be used"},
    {2002, "the application is already connected"},
    {2003, "the unit of work was backed out"},
    {2004, "the buffer is not usable"},
    {2005, "the buffer length is not valid"},
    {2006, "the character attribute length is not valid"},
    {2007, "the character attributes area is not usable"},
    {2008, "the character attributes area is too short"},
    {2009, "the connection to the queue manager is broken"},
    {2010, "the data length is not valid"},
    {2011, "the dynamic queue name is not valid"},
    {2013, "the expiry time is not valid"},
    {2014, "the feedback code is not valid"},
    {2016, "gets are inhibited on the queue"},
    {2017, "no more handles are available"},
    {2018, "the connection handle is not valid"},
    {2019, "the object handle is not valid"},
    {2020, "the inhibit value is not valid"},
    {2021, "the integer attribute count is not valid"},
    {2022, "the integer attribute count is too small"},
    {2023, "the integer attributes array is not usable"},
    {2024, "the unit of work holds too many messages"},
    {2025, "too many connections to the queue manager"},
    {2026, "the message descriptor is not valid"},
    {2027, "a request message needs a reply-to queue"},
    {2030, "the message is longer than the queue allows"},
    {2031, "the message is longer than the queue manager allows"},
    {2033, "no message is available"},
    {2034, "no message is under the browse cursor"},
    {2035, "not authorized"},
    {2036, "the queue is not open for browse"},
    {2037, "the queue is not open for input"},
    {2038, "the object is not open for inquire"},
    {2039, "the queue is not open for output"},
    {2040, "the queue is not open for set"},
    {2041, "the object was changed since it was opened"},
    {2042, "the object is in use by another application"},
    {2043, "the object type is not valid"},
    {2044, "the object descriptor is not valid"},
    {2045, "the option does not apply to this type of object"},
    {2046, "the options are not valid"},
    {2047, "the persistence is not valid"},
    {2048, "the queue does not accept persistent messages"},
    {2049, "the priority is above the queue manager's maximum"},
    {2050, "the priority is not valid"},
    {2051, "puts are inhibited on the queue"},
    {2052, "the queue has been deleted"},
    {2053, "the queue is full"},
    {2055, "the queue holds messages"},
    {2058, "no queue manager of that name (or no default queue manager)"},
    {2059, "the queue manager is not available"},
    {2063, "a security error occurred"},
    {2065, "the selector count is not valid"},
    {2066, "too many selectors"},
    {2067, "a selector is not valid"},
    {2068, "a selector does not apply to this type of object"},
    {2069, "a signal is outstanding for this handle"},
    {2071, "not enough storage is available"},
    {2072, "units of work are not available here"},
    {2075, "the trigger control value is not valid"},
    {2076, "the trigger depth is not valid"},
    {2077, "the trigger message priority is not valid"},
    {2078, "the trigger type is not valid"},
    {2079, "the message was truncated to fit the buffer"},
    {2080, "the message is longer than the buffer"},
    {2082, "the alias's base queue does not exist"},
    {2085, "no object of that name"},
    {2086, "the object's queue manager is not known"},
    {2087, "the remote queue manager is not known"},
    {2090, "the wait interval is not valid"},
    {2091, "the transmission queue is not a local queue"},
    {2092, "the transmission queue's usage is not transmission"},
    {2097, "the context handle is not valid"},
    {2098, "the context is not available"},
    {2100, "the object already exists"},
    {2103, "the application is connected to another queue manager"},
    {2121, "no external participants in the unit of work"},
    {2128, "a unit of work is already in progress"},
    {2134, "the begin options are not valid"},
    {2136, "several reasons: see the response records"},
    {2139, "the connect options are not valid"},
    {2152, "the object name is not valid"},
    {2153, "the object's queue manager name is not valid"},
    {2154, "the count of records present is not valid"},
    {2155, "the object records are not valid"},
    {2156, "the response records are not valid"},
    {2158, "the put message record flags are not valid"},
    {2159, "the put message records are not valid"},
    {2161, "the queue manager is quiescing"},
    {2162, "the queue manager is stopping"},
    {2173, "the put message options are not valid"},
    {2186, "the get message options are not valid"},
    {2195, "an unexpected error occurred"},
    {2196, "the transmission queue does not exist"},
    {2197, "the default transmission queue does not exist"},
    {2198, "the default transmission queue is not a local queue"},
    {2199, "the default transmission queue's usage is not transmission"},
    {2256, "the get message options version is not valid"},
    {2257, "the message descriptor version is not valid"},
};

}  // namespace

const char* xcsReasonText(std::int32_t reason) {
  auto it = std::lower_bound(std::begin(kReasons), std::end(kReasons), reason,
                             [](const ReasonEntry& e, std::int32_t r) { return e.code < r; });
  return it != std::end(kReasons) && it->code == reason ? it->text : nullptr;
}
