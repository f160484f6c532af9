// The reply-settings probe of "--reply-ui-test": the reply settings window opened for a fresh
// engine, with a detached thread beside it that finds the window, captures it into
// logs\reply_ui_test.bmp, logs where its controls are and closes it. Nothing is saved.
#pragma once

namespace lmj {

// The whole run: engine, probe thread, the window until it closes. Always 0.
int RunReplyUiTest();

}  // namespace lmj
