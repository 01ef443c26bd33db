// The group SMS of the client interface: the SMS manager sends it to the group's address; the
// completion gets the SMS result's status code as it is, and only while the agent still exists.
#include "qzbiz/core/Configuration.h"
#include "qzbiz/core/ConfigurationManager.h"
#include "qzbiz/message/SmsManager.h"
#include "qzbiz/pgroup/PGroupManager.h"
#include "qzlib/QzCoreInternal.h"
#include "qzlib/QzPGroup.h"

extern "C" {

int QzSendPGroupSMS(_QzAsyncArgs args, int32_t group, const wchar_t* text,
                    QzAsyncCallback callback) {
    auto session = qzlib::find_session(args.agent);
    if (!session) return QZ_NO_AGENT;
    if (group == 0 || !text || !*text) return QZ_BAD_ARGUMENT;
    auto found = session->GetPGroupManager().FindPGroup(static_cast<int>(group));
    if (!found) return QZ_BAD_ARGUMENT;
    const bool longSms = session->GetConfigurationManager()
                             .GetConfiguration()
                             .GetUserConfiguration()
                             .GetLongSMSSetting();
    const int agent = args.agent;
    return qzlib::guarded(L"QzSendPGroupSMS", [&] {
        return session->GetSmsManager().AsyncSendSms(
            found->GetUri()->GetRaw(), text, longSms,
            [args, agent, callback](const qzbiz::CAsyncSmsResult& result) {
                if (!callback || !qzlib::agent_exists(agent)) return;
                _QzAsyncArgs out = args;
                out.result = result.GetStatusCode();
                callback(out);
            });
    });
}

}  // extern "C"
