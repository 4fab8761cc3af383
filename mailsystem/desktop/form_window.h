// The send form as a window:
//
//   From:         Sam Sender <sam@example.org>
//                 profile "Work", transport smtp://mail.example.com:587
//   To:           [Ann Example <ann@example.com>, bob@example.com        ]
//   Subject:      [Quarterly report                                      ]
//   Attachments:  | report.pdf                                 47.1 kB |   [Add files…]
//                 | notes.txt                                    120 B |   [Remove]
//   (what stopped the last Send, when something did)
//   Message:
//   | the body, editable                                                |
//                                                        [Cancel] [Send]
//
// Send (also Ctrl+Enter) hands the fields to the mail system, which takes them as an edit
// of the message and decides whether it goes; when it does not, the window stays and says
// why. Cancel, Escape and closing the window cancel. Alt with a label's underlined letter
// moves to its field. The attachments added are files chosen in the desktop's file
// chooser; Remove drops the selected one.
#pragma once

#include "platform/desktop.h"

namespace mailsystem::desktop {

// Shows the form until it is sent or cancelled; true when it was sent.
bool ShowFormWindow(const DesktopFormRequest& form);

} // namespace mailsystem::desktop
