// Fixture of the in-process tests: a COM apartment, the recording main window, a document and the
// OPC test double registered under its class identifier.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "gateway/opcclient/document.h"
#include "gateway/opcclient/group.h"
#include "gateway/opcclient/item.h"
#include "gateway/opcclient/server.h"
#include "gateway/opcclient/tests/fake_opc_server.h"
#include "gateway/opcclient/tests/recording_host.h"
#include "platform/app/job_pump.h"
#include "platform/com/scoped_com_init.h"

namespace opcclient::testing {

class FakeServerTest : public ::testing::Test {
 protected:
  FakeServerTest() { host_.SetDocument(&document_); }

  // A server record that knows the test double only by its stored class identifier (its ProgID
  // is registered nowhere), connected and put at the front of the document's list.
  CKServer* AddConnectedServer() {
    auto* server = new CKServer(&document_);
    server->progId = "Ferrow.Tests.NotRegistered";
    server->classId = kFakeServerClsid;
    document_.LinkServerAtFront(server);
    EXPECT_TRUE(server->Connect());
    return server;
  }

  CKGroup* AddGroup(CKServer* server, const std::string& name, DWORD updateMethod) {
    auto* group = new CKGroup(server);
    group->name = name;
    group->updateMethod = updateMethod;
    server->AddGroupToServer(group, false);
    return group;
  }

  // The test double's object for the group added last.
  FakeOpcGroup& LastFakeGroup() { return *fake_.server().groups.back().get(); }

  static std::unique_ptr<CKItem> NewItem(CKGroup* group, const std::string& itemId, VARTYPE type = VT_EMPTY) {
    auto item = std::make_unique<CKItem>(group);
    item->itemId = itemId;
    item->dataType = type;
    item->active = TRUE;
    return item;
  }

  com::ScopedComInit com_;
  RecordingHost host_;
  CKDocument document_{&host_, app::RunJobWhileDispatching};
  FakeServerRegistration fake_;
};

}  // namespace opcclient::testing
