// objbase.h - the whole object interface base library for an application:
// error state, lock and (in the traced build) trace; strings and binary
// values; the message data cache; messages and message trackers; items and
// headers; trigger messages and get-message options.
#pragma once

#include "ivzerr.h"
#include "ivzsem.h"
#include "ivztrc.h"
#include "ivzitm.h"
#include "ivzstr.h"
#include "ivzbin.h"
#include "ivzcac.h"
#include "ivzmtr.h"
#include "ivzmsg.h"
#include "ivzhdr.h"
#include "ivzdlh.h"
#include "ivzrih.h"
#include "ivzrfh.h"
#include "ivztrg.h"
#include "ivzgmo.h"
