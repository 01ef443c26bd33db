// Buddy requests, both ways: looking a person up by Talvex number or mobile number, asking
// to add them, answering someone else's request, and fetching a contact's full data. Each goes
// to the client interface for the current agent; a failure the service reports later is posted
// as "buddy error string" with its text, a success changes nothing here (the contact model
// follows the core's events).
//
// Contract: main thread only (the interface calls its completions there). A completion for an
// agent that is no longer the current one is dropped.
#pragma once

#include <QString>
#include <utility>
#include <vector>

// One incoming request as the shell copies it from the core's event.
struct TBuddyApplication {
    int handle = 0;
    QString sid;
    bool byMobileNumber = false;
    QString description;
    int phraseId = -1;
};

class IBuddyRequests {
public:
    virtual ~IBuddyRequests() = default;
    // kind 1 Talvex number, 2 mobile number. Makes the contact model's looked-up record from
    // what the core knows and asks the service for the rest ("update add buddy info" follows);
    // an account the core cannot make a contact of leaves no record.
    virtual void findBuddyInfoByUserID(const QString& account, int kind) = 0;
    // A null text when the request was started or nothing was sent (no account or no own
    // name); otherwise the text of the immediate refusal.
    virtual QString addNewBuddy(int kind, const QString& account, const QString& localName,
                                const QString& description, int groupID, int phraseID) = 0;
    // Nothing for handle 0. block: the asker is also put in the blacklist, under localName.
    virtual void handleInviteBuddy(int handle, bool byMobileNumber, bool accept,
                                   const QString& localName, int groupID, bool block) = 0;
    // The contact's full data from the service; it arrives as a contact change.
    virtual void requestBuddyInfo(int handle) = 0;
};

// The program's, over the client interface.
class CQzBuddyRequests : public IBuddyRequests {
public:
    static CQzBuddyRequests* shared();
    void findBuddyInfoByUserID(const QString& account, int kind) override;
    QString addNewBuddy(int kind, const QString& account, const QString& localName,
                        const QString& description, int groupID, int phraseID) override;
    void handleInviteBuddy(int handle, bool byMobileNumber, bool accept, const QString& localName,
                           int groupID, bool block) override;
    void requestBuddyInfo(int handle) override;
    // The looked-up contact's information (findBuddyInfoWithBuddyHandle): its answer fills the
    // contact model's record in; no failure is told.
    void requestFindBuddyInfo(int handle);
};

// The text a finished add-buddy request shows: status is the request's own result, results
// its {result code, reason} pairs, kind the account kind it was sent with. Empty: nothing.
QString AddBuddyResultText(int status, const std::vector<std::pair<int, int>>& results, int kind);
