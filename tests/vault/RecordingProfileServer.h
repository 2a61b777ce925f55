// A scripted profile server for tests that look at what the module sends: it serves the session's
// channel as the current user's vault service, records each command with a copy of its payload's
// keys and answers from a table (S_OK and no result by default).
#pragma once

#include <functional>
#include <map>
#include <vector>

#include "platform/services/CommandChannel.h"
#include "platform/corelib/PropertyCollection.h"
#include "tests/vault/VaultTestEnvironment.h"

struct RecordedCommand {
  GUID command;
  bool hadPayload = false;
  std::vector<DWORD> keys;  // the payload collection's keys in order
  CComPtr<IFrameworkObject> payload;
};

class CRecordingProfileServer {
 public:
  using Answer = std::function<HRESULT(IFrameworkObject* payload, IFrameworkObject** result)>;

  explicit CRecordingProfileServer(CVaultTestEnvironment& env) {
    EXPECT_TRUE(ServeCommandChannel(env.ChannelName(), {env.userSid, env.VaultModulePath()},
                                    [this](const GUID& command, IFrameworkObject* payload, IFrameworkObject** result) {
                                      RecordedCommand record{command, payload != nullptr, {}, payload};
                                      if (CComPtr<IPropertyCollection> c = QueryAs<IPropertyCollection>(payload)) {
                                        for (DWORD i = 0; i < c->GetCount(); ++i) {
                                          DWORD key = 0;
                                          c->GetKeyAt(i, &key);
                                          record.keys.push_back(key);
                                        }
                                      }
                                      commands.push_back(record);
                                      auto it = answers.find(command);
                                      return it == answers.end() ? S_OK : it->second(payload, result);
                                    }));
  }

  void Answer_(const GUID& command, Answer answer) { answers[command] = std::move(answer); }
  void AnswerCode(const GUID& command, HRESULT hr) {
    answers[command] = [hr](IFrameworkObject*, IFrameworkObject**) { return hr; };
  }
  void AnswerObject(const GUID& command, CComPtr<IFrameworkObject> object, HRESULT hr = S_OK) {
    answers[command] = [object, hr](IFrameworkObject*, IFrameworkObject** result) {
      if (result && object) *result = CComPtr<IFrameworkObject>(object).Detach();
      return hr;
    };
  }
  size_t Count(const GUID& command) const {
    size_t n = 0;
    for (const auto& c : commands) n += c.command == command;
    return n;
  }

  std::vector<RecordedCommand> commands;
  std::map<GUID, Answer> answers;
};
