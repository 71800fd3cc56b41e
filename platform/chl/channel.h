// channel.h - the channel pair: a sender that moves the messages of a
// transmission queue to a partner queue manager, and a receiver that puts
// each on the queue its transmission header names (through its own queue
// manager, which may pass it on to a further one), on the receiver's own
// queue when it names none, or on the dead-letter queue when it cannot go
// where it is meant.
//
// Exactly once: the sender gets a batch under syncpoint, records the batch
// (sequence number and message identifiers) on its sync queue before it sends
// the batch's end, and commits its gets together with the removal of that
// record only when the receiver confirmed the batch. Up to two batches are in
// flight, each holding its gets in a unit of work of its own (a connection on
// a thread of its own); the record of the next batch is committed with the
// oldest batch once that is confirmed; meanwhile the batch after the one
// being sent is gathered on a lane of its own. The receiver puts a batch under
// syncpoint and commits it together with the batch's sequence number on its
// own sync queue before it confirms. A channel that restarts asks the
// receiver for the last sequence number it committed and settles every
// recorded batch, oldest first: one the receiver holds is committed at the
// sender without sending; one it does not hold is sent again, message for
// message, under the same number; a batch the receiver already committed is
// confirmed and not put again.
//
// Wire: the units of protocol.h. Only the partner named by -r may talk to a
// receiver: the start names the channel and both queue managers, and with
// TLS (the default) each end's certificate must name its queue manager.
#pragma once

#include <string>

#include "transport.h"

namespace chl {

struct ChannelOptions {
  std::string queueManager;
  std::string channel;
  std::string module;
  std::string syncQueue = "VZ.CHANNEL.SYNCQ";
  // The partner's queue manager: the one the start names and its
  // certificate must name.
  std::string partnerQueueManager;
  // TLS files ("": the queue manager's own, see tls.h); plain: clear text,
  // which both ends must choose.
  std::string keyFile, certFile, caFile;
  bool plain = false;
  // Sender.
  std::string transmissionQueue;
  std::string partner;
  std::string localName;  // NetBIOS
  int batchSize = 50;
  bool endWhenEmpty = false;
  // How long a sender waits for a transmission queue that another sender
  // holds before it ends (exit 2).
  int transmissionQueueWaitSeconds = 60;
  // Receiver. targetQueue: for messages that name no queue ("" : dead letters).
  std::string targetQueue;
  std::string listen;
};

// A sender has its transmission queue to itself: while another sender holds
// it, it waits (see transmissionQueueWaitSeconds).
//
// Each runs until it fails for good (queue manager gone, or the transmission
// queue kept by another sender: result 2; a sender
// refused by its partner, or finding that the partner is not the queue
// manager it expects: 3) or, for the sender with endWhenEmpty, until the
// transmission queue is empty (0).
int runSender(const ChannelOptions& options);
int runReceiver(const ChannelOptions& options);

}  // namespace chl
