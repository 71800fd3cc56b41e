// objmgr.h - the whole object interface for an application: the base
// classes (objbase.h: errors, strings, messages, items, get options) and the
// queue-manager classes - the queue manager connection (IvzMgr), queues
// (IvzQue), distribution lists (IvzDst), process definitions (IvzPro) and
// put-message options (IvzPmo).
#pragma once

#include "objbase.h"
#include "ivzobj.h"
#include "ivzmgr.h"
#include "ivzpmo.h"
#include "ivzque.h"
#include "ivzdst.h"
#include "ivzpro.h"
