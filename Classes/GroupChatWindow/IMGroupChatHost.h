// What the group chat windows need of the rest of the client: the personal-group model's
// records and requests, the own profile, the settings and the profile windows. The running
// program's host reads the group model; tests give a host of their own, so the windows'
// rules run without a core.
//
// Contract: main thread only. Records are copies: a window never keeps a pointer into the
// model. Texts are the service's as they came (markup and any length): the windows show them
// as plain text and cut them.
#pragma once

#include <QImage>
#include <QString>
#include <QUrl>
#include <optional>
#include <string>
#include <vector>

struct TGroupChatInfo {
    QString name;
    QString bulletin;  // may hold line breaks
    QImage portrait;   // null for none
    bool hasSubscribed = false;
};

struct TGroupChatMember {
    int handle = 0;
    QString displayName;
    QString sID;  // service id
    int buddyHandle = 0;
    QImage portrait;    // null for none
    QImage levelImage;  // the owner's and administrators' badge, null for others
    bool isOnline = false;
    bool isVIP = false;
};

class IGroupChatHost {
public:
    virtual ~IGroupChatHost() = default;
    virtual int CurrentAgent() = 0;
    virtual std::optional<TGroupChatInfo> GroupInfo(int group) = 0;
    // Opens the group in the core and loads its members; the outcome comes as "group member
    // load success" or "group member load failure". False when the request was refused.
    virtual bool SubscribeGroup(int group) = 0;
    // Loads the member list unless the group has one already.
    virtual void LoadMemberList(int group) = 0;
    // The loaded members' handles in the model's order.
    virtual std::vector<int> MemberHandles(int group) = 0;
    virtual int OnlineMemberCount(int group) = 0;
    // A loaded member; QueryMember asks the core for one that is not loaded (a member who
    // joined after the list loaded).
    virtual std::optional<TGroupChatMember> Member(int member) = 0;
    virtual std::optional<TGroupChatMember> QueryMember(int member) = 0;
    virtual void ResortMembers(int group) = 0;
    virtual void ClearMemberList(int group) = 0;
    virtual QUrl SpaceUrl(int group) = 0;
    virtual bool SendMessage(int group, const std::wstring& markup, int contentType) = 0;

    virtual bool UserOffline() = 0;
    virtual QString OwnNickname() = 0;
    virtual QString OwnTalvexID() = 0;
    virtual bool RingOnReceivingMessage() = 0;
    virtual void OpenUrl(const QUrl& url) = 0;
    virtual void ShowOwnProfile() = 0;
    virtual void ShowMemberProfile(const TGroupChatMember& member) = 0;
    // A modal tip over `parent`.
    virtual void Alert(const QString& text, void* parent) = 0;
};
