/*
 * Exercises CXmlDocument and CXmlNode against the installed MSXML parser: documents are created,
 * edited, saved and reopened, and bad names, bad files and empty nodes must fail without harm.
 * Each test builds its own documents and reaches elements by chaining GetChildNode from
 * GetRootNode. The chains need no checks in between, because an empty node answers with another
 * empty node, empty text or false. What a save wrote is checked on the raw bytes or by opening the
 * file again.
 */
#include <gtest/gtest.h>

#include "cloudlink/tests/temp_dir.h"
#include "cloudlink/xml_document.h"
#include "cloudlink/xml_nodes.h"
#include "platform/com/scoped_com_init.h"

namespace Quern {
namespace {

using cloudlink::testing::ReadWholeFile;
using cloudlink::testing::TempDir;
using cloudlink::testing::WriteWholeFile;

class XmlDocumentTest : public ::testing::Test {
 protected:
  // A fixture member outlives the locals of the test body, so COM stays initialised until the
  // documents there have released their interfaces.
  com::ScopedComInit com_;
  TempDir dir_;
};

TEST_F(XmlDocumentTest, NewestParserIsTakenAndADocumentRoundTripsThroughAFile) {
  CXmlDocument document;
  ASSERT_TRUE(document.CreateDocument("Uroot"));
  EXPECT_STREQ(document.parserName(), "Msxml2.DOMDocument.6.0");
  EXPECT_TRUE(document.currentPath().empty());
  CXmlNode root = document.GetRootNode();
  EXPECT_EQ(root.GetNodeName(), "Uroot");
  // Passing true creates a missing element, so one chain builds both levels. The non-ASCII text
  // has to survive conversion to the parser's UTF-16 strings and back.
  ASSERT_TRUE(root.GetChildNode("Pellow", true).GetChildNode("OPC_Sim_1", true).SetNodeText("温度,4"));
  const std::string path = dir_.File("a.xml");
  ASSERT_TRUE(document.SaveIndented(path, "UTF-8"));
  EXPECT_EQ(document.currentPath(), path);
  document.CloseDocument();
  EXPECT_TRUE(document.GetRootNode().IsEmpty());

  const std::string bytes = ReadWholeFile(path);
  // Matching from the first byte also rules out a byte order mark before the declaration.
  EXPECT_TRUE(bytes.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>")) << bytes;
  EXPECT_NE(bytes.find("\t<Pellow>"), std::string::npos) << "indented: " << bytes;
  EXPECT_NE(bytes.find("温度,4"), std::string::npos) << "UTF-8 text: " << bytes;

  ASSERT_TRUE(document.OpenFile(path));
  EXPECT_EQ(document.GetRootNode().GetChildNode("Pellow", false).GetChildNode("OPC_Sim_1", false).GetNodeText(), "温度,4");
}

TEST_F(XmlDocumentTest, GetChildNodeCreatesExactlyOneElementAndFindsItAgain) {
  CXmlDocument document;
  ASSERT_TRUE(document.CreateDocument("Uroot"));
  CXmlNode root = document.GetRootNode();
  EXPECT_TRUE(root.GetChildNode("Pellow", false).IsEmpty());
  CXmlNode first = root.GetChildNode("Pellow", true);
  ASSERT_FALSE(first.IsEmpty());
  CXmlNode again = root.GetChildNode("Pellow", true);
  // Text written through one object and read through the other shows that both stand for the same
  // element, not for two equal ones.
  ASSERT_TRUE(first.SetNodeText("same node"));
  EXPECT_EQ(again.GetNodeText(), "same node");
  EXPECT_EQ(root.GetChildNodes().GetNodeCount(), 1);
  EXPECT_EQ(root.GetChildNodes().GetNodeAt(0).GetNodeName(), "Pellow");
  // Indexes start at 0, so with one child both 1 and -1 are out of range and give an empty node.
  EXPECT_TRUE(root.GetChildNodes().GetNodeAt(1).IsEmpty());
  EXPECT_TRUE(root.GetChildNodes().GetNodeAt(-1).IsEmpty());
}

TEST_F(XmlDocumentTest, NamesWithApostrophesOrOtherSpecialCharactersFailQuietly) {
  CXmlDocument document;
  ASSERT_TRUE(document.CreateDocument("Uroot"));
  CXmlNode root = document.GetRootNode();
  // Gives a wrongly matching name something to find: "*" or the always-true condition would hit
  // this element if it reached an XPath query unchecked.
  root.GetChildNode("Pellow", true);
  // No element name can hold "'"; nothing must be found, created or broken by it.
  for (const char* name : {"a'b", "' or '1'='1", "*", "a b", "", "1st", "x<y", "a:b"}) {
    EXPECT_TRUE(root.GetChildNode(name, false).IsEmpty()) << name;
    EXPECT_TRUE(root.GetChildNode(name, true).IsEmpty()) << name;
  }
  EXPECT_EQ(root.GetChildNodes().GetNodeCount(), 1);
}

TEST_F(XmlDocumentTest, NodeTextLosesWhiteSpaceAtBothEndsOnly) {
  CXmlDocument document;
  ASSERT_TRUE(document.CreateDocument("Uroot"));
  CXmlNode node = document.GetRootNode().GetChildNode("List", true);
  ASSERT_TRUE(node.SetNodeText("\n\tAAAA\n\tBBBB\r\t\t"));
  // The leading "\n\t" and the trailing "\r\t\t" go, while the "\n\t" between the two words stays.
  EXPECT_EQ(node.GetNodeText(), "AAAA\n\tBBBB");
  // The trip through a file shows that indenting on save leaves the line break and tab inside the
  // text alone.
  const std::string path = dir_.File("ws.xml");
  ASSERT_TRUE(document.SaveIndented(path, "UTF-8"));
  ASSERT_TRUE(document.OpenFile(path));
  EXPECT_EQ(document.GetRootNode().GetChildNode("List", false).GetNodeText(), "AAAA\n\tBBBB");
}

TEST_F(XmlDocumentTest, SaveFileWithoutPathRewritesTheOpenedFile) {
  const std::string path = dir_.File("b.xml");
  WriteWholeFile(path, "<?xml version=\"1.0\"?><Uroot><Pellow><X>old</X></Pellow></Uroot>");
  CXmlDocument document;
  ASSERT_TRUE(document.OpenFile(path));
  ASSERT_TRUE(document.GetRootNode().GetChildNode("Pellow", false).GetChildNode("X", false).SetNodeText("new"));
  ASSERT_TRUE(document.SaveFile());
  // A second document makes sure the text comes from the disk and not from the DOM that was just
  // edited.
  CXmlDocument reread;
  ASSERT_TRUE(reread.OpenFile(path));
  EXPECT_EQ(reread.GetRootNode().GetChildNode("Pellow", false).GetChildNode("X", false).GetNodeText(), "new");
  // Removing a node takes it out of its parent.
  EXPECT_TRUE(reread.GetRootNode().GetChildNode("Pellow", false).RemoveNode());
  EXPECT_TRUE(reread.GetRootNode().GetChildNode("Pellow", false).IsEmpty());
}

TEST_F(XmlDocumentTest, MissingOrBrokenFilesAndEmptyNodesFailQuietly) {
  CXmlDocument document;
  ASSERT_TRUE(document.CreateDocument("Keep"));
  EXPECT_FALSE(document.OpenFile(dir_.File("missing.xml")));
  EXPECT_EQ(document.GetRootNode().GetNodeName(), "Keep");  // the DOM is untouched

  const std::string broken = dir_.File("broken.xml");
  WriteWholeFile(broken, "<Uroot><Pellow>");
  // Unlike a missing file, one that is found but ill-formed costs the old content: "Keep" is gone
  // and the root is empty.
  EXPECT_FALSE(document.OpenFile(broken));
  EXPECT_TRUE(document.GetRootNode().IsEmpty());

  // Neither created nor opened, so it has no DOM to write and no remembered path.
  CXmlDocument none;
  EXPECT_FALSE(none.SaveFile());
  EXPECT_FALSE(none.SaveIndented(dir_.File("x.xml"), "UTF-8"));
  CXmlNode empty;
  EXPECT_TRUE(empty.GetChildNode("a", true).IsEmpty());
  EXPECT_EQ(empty.GetNodeText(), "");
  EXPECT_EQ(empty.GetNodeName(), "");
  EXPECT_FALSE(empty.SetNodeText("x"));
  EXPECT_FALSE(empty.RemoveNode());
  EXPECT_EQ(empty.GetChildNodes().GetNodeCount(), 0);
}

TEST_F(XmlDocumentTest, ExternalEntitiesAndDtdsAreNotProcessed) {
  WriteWholeFile(dir_.File("secret.txt"), "TOP-SECRET");
  std::string url = "file:///" + dir_.File("secret.txt");
  for (char& c : url)
    if (c == '\\') c = '/';
  // Relative to the file, and as an absolute URL.
  for (const std::string& system : {std::string("secret.txt"), url}) {
    const std::string path = dir_.File("xxe.tvh");
    // If the entity were fetched, the text of S would read "aTOP-SECRETb".
    WriteWholeFile(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE Uroot [<!ENTITY leak SYSTEM \"" + system +
                             "\">]>\n<Uroot><Pellow><S>a&leak;b</S></Pellow></Uroot>");
    CXmlDocument document;
    // Only reported, not asserted: refusing the document and opening it without the entity's
    // content are both acceptable. After a refusal the chain below yields empty text.
    const bool opened = document.OpenFile(path);
    const std::string text = document.GetRootNode().GetChildNode("Pellow", false).GetChildNode("S", false).GetNodeText();
    EXPECT_EQ(text.find("TOP-SECRET"), std::string::npos) << system << " opened=" << opened;
  }
  // Wine's parser never fetches external entities, so the settings themselves are checked too.
  CXmlDocument document;
  ASSERT_TRUE(document.CreateDocument("Uroot"));
  // Starts as true so that the first check passes only if the getter really wrote false.
  VARIANT_BOOL flag = VARIANT_TRUE;
  ASSERT_EQ(document.dom()->get_resolveExternals(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  ASSERT_EQ(document.dom()->get_validateOnParse(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
  // With this off, MSXML drops text made only of white space on loading, so indentation does not
  // turn into nodes.
  ASSERT_EQ(document.dom()->get_preserveWhiteSpace(&flag), S_OK);
  EXPECT_EQ(flag, VARIANT_FALSE);
}

TEST_F(XmlDocumentTest, DocumentWithPrefixAndNamespace) {
  CXmlDocument document;
  ASSERT_TRUE(document.CreateDocument("Uroot", "q", "urn:ferrow:test"));
  CXmlNode root = document.GetRootNode();
  EXPECT_EQ(root.GetNodeName(), "q:Uroot");
  // Children are matched by their local name.
  const std::string path = dir_.File("ns.xml");
  ASSERT_TRUE(document.SaveIndented(path, "UTF-8"));
  // Without this declaration in the file the prefix q would be unbound and the document could not
  // be parsed again with namespaces.
  EXPECT_NE(ReadWholeFile(path).find("xmlns:q=\"urn:ferrow:test\""), std::string::npos) << ReadWholeFile(path);
}

}  // namespace
}  // namespace Quern
