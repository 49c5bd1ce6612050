// The windows of the program, each made once at start-up (in the order of Program's
// constructor) and shown on demand by the main window.
#pragma once

namespace listora::gui {

class TfrmProfileList;
class TfrmProfileUnit;
class TfrmReceiveSubmissions;
class TfrmReceiveUnsubscr;
class TformMsgBox;
class TformHintArea;
class TformSplash;
class StartDialog;
class TformAbout;
class HelpWindow;
class TfrmLetterGeneral;
class TformReplyTags;
class TfrmLetterSource;
class TformFormOutgoingSet;
class TfrmOutgoingProfileSettings;
class TfrmLogFile;
class TfrmExportSettings;
class TfrmEditField;
class TfrmEditRecord;
class TfrmSuppression;
class ReportsWindow;
class ScheduledWindow;
class TfrmBounceCheck;
class ReviewWindow;

struct Windows {
    TfrmProfileList* profileList = nullptr;
    TfrmProfileUnit* profileUnit = nullptr;
    TformMsgBox* msgBox = nullptr;
    TformHintArea* hintArea = nullptr;
    TformSplash* splash = nullptr;  // gone once the main window has started
    StartDialog* startDialog = nullptr;
    TformAbout* about = nullptr;
    TfrmReceiveSubmissions* receiveSubmissions = nullptr;
    TfrmReceiveUnsubscr* receiveUnsubscr = nullptr;
    TformFormOutgoingSet* outgoingSet = nullptr;
    TfrmOutgoingProfileSettings* smtpList = nullptr;
    TfrmLogFile* logFile = nullptr;
    TfrmExportSettings* exportSettings = nullptr;
    TfrmEditField* editField = nullptr;
    TfrmEditRecord* editRecord = nullptr;
    TfrmSuppression* suppression = nullptr;
    ReportsWindow* reports = nullptr;
    ScheduledWindow* scheduled = nullptr;
    TfrmBounceCheck* bounceCheck = nullptr;
    ReviewWindow* review = nullptr;
    TfrmLetterGeneral* letterGeneral = nullptr;
    TformReplyTags* replyTags = nullptr;
    TfrmLetterSource* letterSource = nullptr;
    HelpWindow* help = nullptr;
};

}  // namespace listora::gui
