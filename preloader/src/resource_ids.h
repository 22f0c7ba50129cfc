// Identifiers of Hatchway's resources, shared by the resource scripts and the code. Plain macros,
// since the resource compiler reads this file too.
#pragma once

// String: the payload's file name, and the first word of its command line.
#define IDS_PAYLOAD_NAME 111
// RT_RCDATA: the payload itself.
#define IDR_PAYLOAD 110
// Icon group: the application icon.
#define IDI_HATCHWAY 5
