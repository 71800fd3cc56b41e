// catalogue.cpp - the message catalogue: the text of every numbered message
// that the product's programs show, keyed by the low 16 bits of the number.
//
// Insert markers in the texts: <i1> <i2> integer inserts in decimal, <x1> <x2>
// the same as 0x and eight hexadecimal digits, <t1> <t2> <t3> text inserts.
// A status text is the short form of part selector 7 (status lines of at most
// 50 bytes). The table is kept in ascending order of number.
#include <algorithm>
#include <iterator>

#include "common.h"

namespace xcsi {
namespace {

// Holds the texts of the product's numbered messages in one constant table and finds a row by its
// number. A row gives the number, the full text and a short status text, with nullptr where the
// message has no short form. findMessage searches by halving, so a row put out of order can make
// itself or other rows impossible to find; the numbers are hexadecimal, so 0x604a belongs after
// 0x6049 and before 0x6050. The table's name is local to this source, and other code reaches it
// through findMessage or the pair catalogueBegin and catalogueEnd. Texts are handed out with their
// insert markers still in place.
const CatalogueEntry kCatalogue[] = {
    // ---- Transaction resolver: usage; trace stopper: usage -------------------
    {0x5609,
     "Usage: txresolve -m QueueManagerName { -a | -b n1,n2 | -c n1,n2 | -r Outcome n1,n2 }. "
     "-a resolves all units of work of the external transaction managers, -b backs out and "
     "-c commits the unit of work n1,n2, -r delivers an outcome for it.",
     nullptr},
    {0x5611, "Usage: traceoff. The command takes no arguments; it switches trace off.", nullptr},

    // ---- Mail link -------------------------------------------------------
    {0x5700, "The mail link is connected to queue manager <t1> and serves work queue <t2>.",
     nullptr},
    {0x5701, "The mail link is reading mail-in database <t1>.", "Reading <t1>"},
    {0x5702, "The mail link is processing replies from its work queue.", "Processing replies"},
    {0x5703, "The mail link has ended.", nullptr},
    {0x5704, "The mail link is ending.", "Ending"},
    {0x5705, "The mail link is starting.", "Starting"},
    {0x5706,
     "Poll interval <i1>, mail-in database <t1>, meta database <t2>.", nullptr},
    {0x5707, "The meta database is loaded. Mail link built <t1>.", nullptr},
    {0x5708, "The value <t2> of option -<t1> is not valid. The mail link ends.", nullptr},
    {0x5709,
     "Item <t2> of a document of the meta database has a row whose value is never put into "
     "a request: <t3>.",
     nullptr},
    {0x5710, "The report above concerns request document <t1>.", nullptr},
    {0x5711, "The meta database could not be loaded. The mail link ends.", nullptr},
    {0x5712,
     "A value of request <t2> could not be taken or set (status <t1>): <t3>.", nullptr},
    {0x5713, "Item <t2> of a document of the meta database is too long: <t3>.", nullptr},
    {0x5714, "A document of the meta database lacks the item <t2>.", nullptr},
    {0x5715, "An error condition names the unknown format <t2>.", nullptr},
    {0x5716, "The mail link could not connect to queue manager <t2>, reason <t1>.", nullptr},
    {0x5717, "The mail link could not disconnect from queue manager <t2>, reason <t1>.",
     nullptr},
    {0x5718, "The request of a mail document could not be made.", nullptr},
    {0x5719,
     "The request <t2> and its reply could not be moved to the dead-letter queue <t3> "
     "(reason <t1>); both stay on their queues.",
     nullptr},
    {0x5720, "The reply to your request met its error condition: <t2>", nullptr},
    {0x5721, "The body file <t2> could not be opened (status <t1>).", nullptr},
    {0x5723, "Storage could not be obtained.", nullptr},
    {0x5724, "A message of work queue <t2> is not a work record that the mail link can read: "
             "<t3>.",
     nullptr},
    {0x5725, "The mail document has an empty body; no request was made.", nullptr},
    {0x5726,
     "The body of the mail document holds a NUL byte (at byte <t2> after the first line); no "
     "request was made.",
     nullptr},
    {0x5727, "No request kind of the meta database matches the first line <t2>.", nullptr},
    {0x5729, "Norvane could not complete this request. The error memo sent to you says why.",
     nullptr},
    {0x5730, "Norvane mail link error", nullptr},
    {0x5731, "The mail link is waiting for the next poll.", "Idle"},
    {0x5732,
     "Usage: maillink [-d MailInDatabase] [-l MetaDatabase] [-q WorkQueue] [-w PollInterval] "
     "[-r RetryLimit] [-s SeparatorHex] [-p PadHex] [-t] [QueueManagerName]",
     nullptr},
    {0x5733, "The Norvane mail link is starting.", nullptr},
    {0x5734, "Database <t2> could not be opened (status <t1>).", nullptr},
    {0x5735, "The message file <t2> could not be opened (status <t1>).", nullptr},
    {0x5736, "A search of database <t2> failed (status <t1>).", nullptr},
    {0x5737, "A mail document could not be deleted from database <t2> (status <t1>).", nullptr},
    {0x5738,
     "The body of a mail document of database <t3> could not be written to <t2> (status <t1>).",
     nullptr},
    {0x5739, "A mail document of database <t2> could not be opened (status <t1>).", nullptr},
    {0x5740, "A document of meta database <t2> could not be opened (status <t1>).", nullptr},
    {0x5741, "The call <t3> failed while an error memo was built (status <t1>).", nullptr},
    {0x5742, "The error memo to <t2> could not be transferred (status <t1>).", nullptr},
    {0x5743, "Document <t3> of user database <t2> could not be opened (status <t1>).",
     nullptr},
    {0x5744, "A document of user database <t2> could not be updated (status <t1>).", nullptr},
    {0x5745, "Queue <t2> could not be opened, reason <t1>. <t3>", nullptr},
    {0x5746, "A message could not be put on queue <t2>, reason <t1>.", nullptr},
    {0x5747, "A message could not be got from queue <t2>, reason <t1>.", nullptr},
    {0x5748, "Meta database <t2> holds no documents.", nullptr},

    // ---- Common services and operations tools ----------------------------
    {0x6004, "A common-services set-up call failed; see the first-failure report.", nullptr},
    {0x6012, "The program was started with the wrong number of arguments.", nullptr},
    {0x6025, "The program to be started could not be found.", nullptr},
    {0x6026, "The program to be started was found but could not be started.", nullptr},
    {0x6037, "Not enough storage is available.", nullptr},
    {0x6040, "The message number has no text in the message catalogue.", nullptr},
    {0x6041, "The buffer is too short; the text was cut.", nullptr},
    {0x6042, "A parameter of a common-services call is not valid.", nullptr},
    {0x6043, "A log or first-failure report could not be written.", nullptr},
    {0x6044, "The memory named by a pointer may not be used as asked.", nullptr},
    {0x6045, "A value that the program needs is not set in the registry.", nullptr},
    {0x6046, "No IPC object of that name exists.", nullptr},
    {0x6047, "The handle is not an open handle of the right kind.", nullptr},
    {0x6048, "The system refused an IPC or process call.", nullptr},
    {0x6049, "No IPC host serves the queue manager.", nullptr},
    {0x604a, "The process is not in the IPC host's client list.", nullptr},
    {0x604b, "The IPC host did not answer the request in time.", nullptr},
    {0x604c, "No more clients, semaphores or shared-memory segments can be made.", nullptr},
    {0x604d, "Another IPC host already serves the queue manager.", nullptr},
    {0x604e, "The IPC host's client list stayed busy; try again.", nullptr},
    {0x6050, "The test fault list VZ_FAULTS=<t1> is not valid: <t2>. No fault is armed.",
     nullptr},
    {0x6109,
     "The IPC host could not signal that it is ready, or received an unknown request.",
     nullptr},
    {0x6110, "The IPC host could not open its mutex or wait for requests.", nullptr},
    {0x6118, "An unexpected result <i1> (<x1>) was received.", nullptr},
    {0x6119, "A system call failed unexpectedly: <t1>", nullptr},
    {0x6184,
     "A first-failure report was written to <t1> (component <i1>, function <i2>, error <t2>).",
     nullptr},
    {0x6190, "The Java program launcher <t1> could not be found. Install a Java runtime.",
     nullptr},
    {0x6191, "The Java program launcher <t1> could not be started, result <x1>.", nullptr},

    // ---- Queue manager store -----------------------------------------------
    {0x6201,
     "The store of queue manager <t1> (<t2>) was made without a map of its pages and never "
     "gives space back; it is rebuilt with one now, which can take a while.",
     "Rebuilding the store"},
    {0x6202,
     "The store of queue manager <t1> was rebuilt: <t2>. It gives space back as its queues "
     "drain.",
     nullptr},
    {0x6203,
     "The store of queue manager <t1> could not be rebuilt with a map of its pages: <t2>. "
     "Nothing in it was changed; the queue manager runs on it as before, without giving "
     "space back.",
     nullptr},

    // ---- Transaction resolver ----------------------------------------------
    {0x7020, "The unit of work was resolved with this outcome before; nothing was changed.",
     nullptr},
    {0x7022,
     "The unit of work named is not known to the queue manager: it is not in doubt and was "
     "not resolved lately.",
     nullptr},
    {0x7023,
     "The unit of work was resolved with the other outcome before; nothing was changed.",
     nullptr},
    {0x7024, "The command line is not valid.", nullptr},
    {0x7026, "An entity named in the request is not known to the queue manager.", nullptr},
    {0x7028, "The queue manager is not available.", nullptr},
    {0x7031, "The queue manager is stopping.", nullptr},
    {0x7045, "Not enough storage is available to run the command.", nullptr},
    {0x7047, "An unexpected error occurred; see the first-failure reports.", nullptr},
    {0x7048, "The queue manager name is not valid or not known.", nullptr},
    {0x7053, "The unit of work was committed.", nullptr},
    {0x7054, "The unit of work was backed out.", nullptr},
    {0x7055,
     "The outcome or resolution asked for is not valid (outcome 1 commits, 0 backs out); "
     "nothing was changed.",
     nullptr},
    {0x7077, "You are not authorized to use the queue manager.", nullptr},
    {0x7083, "The queue manager has a resource problem.", nullptr},
    {0x7084, "An object of the queue manager is damaged.", nullptr},
    {0x7085, "An object named in the request is not known to the queue manager.", nullptr},
    {0x7088, "An object of the queue manager is in use.", nullptr},
    {0x7108, "The units of work of the external transaction managers were resolved.", nullptr},
    {0x7109, "The outcome was delivered to the unit of work.", nullptr},
    {0x7965,
     "No setup selector was given. Start the guided setup with the name of the setup to run.",
     nullptr},

    // ---- Uninstaller refusals ----------------------------------------------
    {0x7970,
     "The uninstaller removes nothing: <t1>. A system directory is never removed; correct the "
     "product's registry values or the command line.",
     nullptr},
    {0x7971,
     "The uninstaller removes nothing: <t1>. Correct the product's registry values or the "
     "command line so that they name the product's own directories.",
     nullptr},
    {0x7972,
     "The uninstaller removes nothing: the registry keys that say what it removes can be "
     "changed by others than root (<t1>). Give the platform root's admin directory and its "
     "file to root, writable by root alone.",
     nullptr},
    {0x7973,
     "<t1> is not the name of a database: a database is named by a path below the Quill "
     "directory (MAILINDB, users/app), never an absolute path or one with \".\" or \"..\" "
     "parts.",
     nullptr},

    // ---- Trigger monitor (part 3 lines fit in 96 bytes) ----------------------
    {0x8601, "The trigger monitor has started.", nullptr},
    {0x8602, "The trigger monitor has ended.", nullptr},
    {0x8603, "Usage: trigserv [-m QueueManagerName] [-q InitiationQueueName]", nullptr},
    {0x8604, "You are not authorized to the queue manager or the initiation queue.", nullptr},
    {0x8605, "The queue manager is not available, not known, or stopping.", nullptr},
    {0x8606, "Not enough storage is available.", nullptr},
    {0x8607, "The connection to the queue manager failed, reason <i1>.", nullptr},
    {0x8608, "The connection to the queue manager is broken or the queue manager is stopping.",
     nullptr},
    {0x8609, "The initiation queue is not known or is not a local queue.", nullptr},
    {0x8610, "The initiation queue is in use by another application.", nullptr},
    {0x8611, "The initiation queue could not be opened, reason <i1>.", nullptr},
    {0x8612, "Waiting for a trigger message.", nullptr},
    {0x8613, "The initiation queue was changed or deleted while it was open.", nullptr},
    {0x8614, "Getting messages from the initiation queue is inhibited.", nullptr},
    {0x8615, "A get from the initiation queue failed, reason <i1>.", nullptr},
    {0x8616, "The application has been started.", nullptr},
    {0x8617, "The trigger message is not valid; it goes to the dead-letter queue.", nullptr},
    {0x8618, "The application could not be started; the trigger goes to the dead-letter queue.",
     nullptr},
    {0x8619, "Application type <i1> is not supported; trigger goes to the dead-letter queue.",
     nullptr},
    {0x8620, "The trigger message goes to the dead-letter queue, reason <i1>.", nullptr},
    {0x8621, "Usage: trigclnt [-m QueueManagerName] [-q InitiationQueueName]", nullptr},

    // ---- Transport modules ---------------------------------------------------
    {0x9201, "<t2>: the network of partner <t1> cannot be reached (error <i1>).", nullptr},
    {0x9202, "<t2>: partner <t1> did not answer or refused the conversation (error <i1>).",
     nullptr},
    {0x9203, "<t2>: there is a problem with the NetBIOS name <t1> (return code <i1>).", nullptr},
    {0x9206, "<t2>: sending to partner <t1> failed (error <i1>).", nullptr},
    {0x9207,
     "<t2>: a segment received from partner <t1> has a bad header; see the first-failure "
     "report.",
     nullptr},
    {0x9208, "<t2>: receiving from partner <t1> failed (error <i1>).", nullptr},
    {0x9209, "<t2>: partner <t1> closed the conversation.", nullptr},
    {0x9212, "SPX is not usable on this machine.", nullptr},
    {0x9213, "<t2>: the transport call<t1> failed unexpectedly (error <i1>, <i2>).", nullptr},
    {0x9215, "<t2>: NetBIOS is not available on this machine (return code <i1>).", nullptr},
    {0x9220, "<t2>: the socket library or its function <t1> could not be loaded (error <i1>).",
     nullptr},
    {0x9227, "<t1>: no local NetBIOS name is configured.", nullptr},
    {0x9230,
     "<t2>: the partner address node <t1> is not valid: it must be 1 to 12 hexadecimal digits.",
     nullptr},
    {0x9242, "<t2>: the socket layer ran out of sockets or buffers (error <i1>).", nullptr},
    {0x9250,
     "Usage: vzchl sender -m QMgr -c Channel -t Module -x TransmissionQueue -p Partner "
     "-r PartnerQMgr [-n LocalName] [-s SyncQueue] [-b BatchSize] [-e] [-w Seconds] [TLS]\n"
     "       vzchl receiver -m QMgr -c Channel -t Module -l Listen -r PartnerQMgr [-q Queue] "
     "[-s SyncQueue] [TLS]\n"
     "       vzchl certs QMgr [--ca Directory] [--replace]\n"
     "       vzchl status [Channel] [--json]\n"
     "TLS: -K KeyFile -C CertificateFile -A AuthorityFile (default: the queue manager's ssl "
     "directory, made by vzchl certs), or --plain on both ends for clear text. "
     "-r: the partner's queue manager, which its certificate must name.\n"
     "Module: spxcomm, nbcomm or a file name. Partner: network.node(socket) or a NetBIOS name. "
     "Listen: an SPX socket number (hexadecimal) or a NetBIOS name. -e: end when the "
     "transmission queue is empty. -w: how long a sender waits for a transmission queue that "
     "another sender holds (60 seconds when left out). -q: the queue for messages that name no "
     "queue of their own.",
     nullptr},
    {0x9251, "Channel <t1>: the queue manager call <t2> failed, reason <i1>.", nullptr},
    {0x9252, "Channel <t1>: the transport operation <t2> failed with <x1>; the batch is backed out.",
     nullptr},
    {0x9253, "Channel <t1>: the partner sent a segment this channel does not understand.", nullptr},
    {0x9254, "Channel <t1> is listening at <t2>.", nullptr},
    {0x9255, "Channel <t1>: the transport module could not be used: <t2>.", nullptr},
    {0x9256,
     "Channel <t1>: a message for <t2> could not be put there (reason <i1>); it was put on the "
     "dead-letter queue.",
     nullptr},
    {0x9257, "Channel <t1> refused a conversation from <t3>: <t2>.", nullptr},
    {0x9258, "Channel <t1>: the partner refused the conversation: <t2>.", nullptr},
    {0x9259, "Channel <t1> started: <t2>.", nullptr},
    {0x9260, "Channel <t1>: <t2>; trying again.", nullptr},
    {0x9261, "Channel <t1> ended: <t2>.", nullptr},
    {0x9262, "Channel <t1> cannot run: <t2>.", nullptr},
    {0x9263, "Channel <t1>: the conversation from <t3> ended: <t2>.", nullptr},
    {0x9264,
     "<i1> more segments with a bad header came from partner <t1> within a minute of the last "
     "report; no report was written for them.",
     nullptr},
    {0x9265,
     "Channel <t1>: the caller at <t3> had not completed its start within <t2>; its conversation "
     "was closed.",
     nullptr},
    {0x9266,
     "Channel <t1>: transmission queue <t2> is in use by another sender (reason 2042); waiting "
     "up to <i1> seconds for it.",
     nullptr},
    {0x9267,
     "Channel <t1>: transmission queue <t2> was still in use by another sender after <i1> "
     "seconds; the sender ends.",
     nullptr},
    {0x9518, "The product's installation path could not be found (<t1>).", nullptr},
    {0x9553, "<t2>: the operation is not supported by this transport module.", nullptr},
};

}  // namespace

// Start of the range for callers that walk the whole catalogue instead of asking for one number.
// The table has internal linkage, so another source file cannot name it; this pointer and the one
// from catalogueEnd give its bounds, and rows can be added without a change to the callers. The
// rows have static storage: the pointer stays valid as long as the program runs, and a caller must
// not free it. It points to the lowest number, now 0x5609, and a walk from here meets the numbers
// in ascending order: 0x5609, 0x5611, 0x5700 and so on.
const CatalogueEntry* catalogueBegin() { return std::begin(kCatalogue); }
// Points one past the last row, now the one after 0x9553, so it may be compared with but must not
// be read through. A walk starts at catalogueBegin and stops when its pointer equals this one; the
// difference of the two is the number of rows. std::end takes the size from the array type, so a
// row added at the bottom is covered without a separate count to keep in step. A failed
// findMessage does not give this pointer but nullptr, so its result must not be tested against
// catalogueEnd.
const CatalogueEntry* catalogueEnd() { return std::end(kCatalogue); }

// Gives the row for a message number, or nullptr when the catalogue has no text for it, so a
// caller must test the result before it uses a field. The row belongs to the table and is not a
// copy. Its status text can be nullptr even when the row is found: 0x5701 has the short form
// "Reading <t1>", 0x5700 has none. Numbers must be unique in the table, because of two rows with
// the same number only the first would ever be found here. The search changes nothing, so threads
// can call it at the same time without a lock.
const CatalogueEntry* findMessage(std::uint32_t number) {
  // Only the low 16 bits choose the text; whatever the upper half holds is dropped, not checked.
  // 0x20006118 and 0x6118 both become the key 0x6118 and give the same row. messageId in
  // common.cpp cuts the number with the same mask, so the identifier it builds, AVZ6118 here,
  // belongs to the text found here; changing one mask without the other would pair an identifier
  // with the wrong text. The mask leaves at most 0xFFFF, so the cast to 16 bits loses nothing
  // more.
  auto key = static_cast<std::uint16_t>(number & 0xFFFFu);
  // Finds the first row whose number is not less than the key, which is right only while the table
  // is in ascending order. For key 0x6118 the rows up to 0x6110 compare as less and the search
  // stops at 0x6118 itself. For key 0x5722, which has no row, it stops at the next higher one,
  // 0x5723. std::lower_bound calls the comparison with the row first and the key second, so the
  // two parameters of the lambda cannot be swapped; std::upper_bound would pass them the other way
  // round.
  auto it = std::lower_bound(std::begin(kCatalogue), std::end(kCatalogue), key,
                             [](const CatalogueEntry& e, std::uint16_t k) { return e.number < k; });
  // The search gives a position, not a match, so both tests are needed. Key 0xFFFF is above the
  // last row and gives the end, which must be ruled out before the number is read; && keeps that
  // order. Key 0x5722 stops at row 0x5723, and without the comparison of numbers the caller would
  // show "Storage could not be obtained." for a message that does not exist. Key 0 stops at the
  // first row, 0x5609, and is turned into nullptr in the same way. The conditional operator binds
  // more loosely than &&, so it chooses on both tests together.
  return it != std::end(kCatalogue) && it->number == key ? it : nullptr;
}

}  // namespace xcsi
