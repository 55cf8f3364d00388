// connector.cpp: a host program that gives its scripts key-value maps through
// a connector. A map's entries are reached by member names (m.Name := 5;
// PrintLn(m.Name)); the names Clear, Count, Has and TryGet are its methods.
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv2Comp.h"
#include "kiv2Connectors.h"

// The maps of one compiled program. A script holds a map as its number.
class TKeyValueMaps : public IConnectorType, public std::enable_shared_from_this<TKeyValueMaps> {
public:
  using TMap = std::map<std::string, Variant>;

  explicit TKeyValueMaps(TSymbolTable *systemTable)
      : VariantType(systemTable->Lookup("Variant")),
        IntegerType(systemTable->Lookup("Integer")),
        BooleanType(systemTable->Lookup("Boolean")) {}

  Variant NewMap() {
    Maps.emplace_back();
    return Variant(static_cast<std::int32_t>(Maps.size()));
  }

  TMap &MapOf(const Variant &value) {
    const std::int32_t number = value.IsEmpty() ? 0 : value.ToInteger();
    if (number < 1 || number > static_cast<std::int32_t>(Maps.size())) throw std::runtime_error("Not a map");
    return Maps[static_cast<std::size_t>(number - 1)];
  }

  std::string ConnectorCaption() override { return "KeyValueMap"; }

  // Every name that is not a method names an entry.
  IConnectorMemberPtr HasMember(const std::string &name, TSymbol *&memberType) override {
    if (IsMethod(name)) return nullptr;
    memberType = VariantType;
    return std::make_shared<TEntry>(shared_from_this(), Key(name));
  }

  // The compiler asks once per call site, with the arguments it found there.
  IConnectorCallPtr HasMethod(const std::string &name, const TConnectorParams &params,
                              TSymbol *&resultType) override {
    const std::string method = Key(name);
    if (method == "clear" && params.empty())
      return Call([](TMap &map, TConnectorArgs &) {
        map.clear();
        return TData();
      });
    if (method == "count" && params.empty()) {
      resultType = IntegerType;
      return Call([](TMap &map, TConnectorArgs &) { return TData{Variant(static_cast<std::int32_t>(map.size()))}; });
    }
    if (method == "has" && params.size() == 1) {
      resultType = BooleanType;
      return Call([](TMap &map, TConnectorArgs &args) { return TData{Variant(map.count(Key(args[0][0])) > 0)}; });
    }
    // TryGet(key, value): the entry goes into the second argument, which must
    // be a variable (data the engine writes back after the call).
    if (method == "tryget" && params.size() == 2 && params[1].ByReference) {
      resultType = BooleanType;
      return Call([](TMap &map, TConnectorArgs &args) {
        auto entry = map.find(Key(args[0][0]));
        if (entry == map.end()) return TData{Variant(false)};
        args[1][0] = entry->second;
        return TData{Variant(true)};
      });
    }
    return nullptr;
  }

private:
  // Keys ignore letter case, as script names do.
  static std::string Key(const Variant &name) {
    std::string key = name.ToString();
    for (char &c : key)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return key;
  }
  static bool IsMethod(const std::string &name) {
    const std::string key = Key(name);
    return key == "clear" || key == "count" || key == "has" || key == "tryget";
  }

  class TEntry : public IConnectorMember {
  public:
    TEntry(std::shared_ptr<TKeyValueMaps> maps, std::string key) : Maps(std::move(maps)), Key(std::move(key)) {}
    TData Read(const Variant &map) override {
      TMap &entries = Maps->MapOf(map);
      auto entry = entries.find(Key);
      return {entry == entries.end() ? Variant() : entry->second};
    }
    void Write(const Variant &map, const TData &cells) override { Maps->MapOf(map)[Key] = cells.at(0); }

  private:
    std::shared_ptr<TKeyValueMaps> Maps;
    std::string Key;
  };

  using TBody = std::function<TData(TMap &map, TConnectorArgs &args)>;
  class TMethod : public IConnectorCall {
  public:
    TMethod(std::shared_ptr<TKeyValueMaps> maps, TBody body) : Maps(std::move(maps)), Body(std::move(body)) {}
    TData Call(const Variant &map, TConnectorArgs &args) override { return Body(Maps->MapOf(map), args); }

  private:
    std::shared_ptr<TKeyValueMaps> Maps;
    TBody Body;
  };
  IConnectorCallPtr Call(TBody body) { return std::make_shared<TMethod>(shared_from_this(), std::move(body)); }

  TSymbol *VariantType;
  TSymbol *IntegerType;
  TSymbol *BooleanType;
  std::vector<TMap> Maps;
};

// The unit that brings the type TKeyValueMap and the function NewMap. Every
// compilation gets its own set of maps.
class TMapUnit : public Tkiv2AbstractUnit {
public:
  TMapUnit() { UnitName_ = "Maps"; }
  std::unique_ptr<TSymbolTable> DoBuildUnitTable(TSymbolTable *systemTable, TSymbolTable *) override {
    auto table = std::make_unique<TSymbolTable>(systemTable, nullptr);
    auto maps = std::make_shared<TKeyValueMaps>(systemTable);
    table->Put(std::make_unique<TConnectorSymbol>("TKeyValueMap", maps));
    RegisterHostFunction(table.get(), "NewMap", {}, "TKeyValueMap",
                         [maps](TProgramInfo &info) { info.WriteResult(maps->NewMap()); });
    return table;
  }
};

static void ShowMessages(const TProgram &prog) {
  for (int i = 0; i < prog.Msgs->MsgCount(); ++i) std::cout << prog.Msgs->MsgAt(i)->FormattedText() << "\n";
}

int main() {
  TKivendaII engine;
  auto unit = std::make_shared<TMapUnit>();
  unit->SetScript(&engine);

  std::unique_ptr<TProgram> prog = engine.Compile(
      "var m: TKeyValueMap;\n"
      "var v: Variant;\n"
      "m := NewMap;\n"
      "m.Size := 5;\n"
      "m.Name := 'Ada';\n"
      "PrintLn(m.Size);\n"
      "PrintLn(m.name);\n"  // the same entry: names ignore letter case
      "PrintLn(IntToStr(m.Count()) + ' entries');\n"
      "m.Clear;\n"  // a statement may leave out the "()"
      "PrintLn(IntToStr(m.Count()) + ' entries');\n"
      "m.Answer := 7;\n"
      "if m.TryGet('answer', v) then PrintLn('found ' + IntToStr(v));\n");
  ShowMessages(*prog);
  if (prog->Msgs->HasErrors() || prog->Msgs->HasSyntaxErrors()) return 1;
  prog->Execute();
  std::cout << prog->GetResult()->GetText();
  ShowMessages(*prog);

  // In an expression a method is called with "()"; without, Count would be
  // an entry, and the map refuses entries named like its methods.
  prog = engine.Compile("var m: TKeyValueMap; PrintLn(m.Count);");
  ShowMessages(*prog);
  return 0;
}
