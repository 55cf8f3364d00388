// kiv2CompilerClasses: the readers of classes — class-reference types,
// forward declarations, class bodies with fields, methods and properties, and
// the headers of method implementations.
#include "kiv2Compiler.h"

// class-type: CLASS OF name | CLASS (forward, followed by ";") | CLASS [ "(" name ")" ] sections END
TSymbol *Tkiv2Compiler::ParseClassType(const std::string &name, std::unique_ptr<TSymbol> *owned) {
  if (Tokenizer->Accept(ttOF)) {
    std::string className = TakeName("Name expected");
    TSymbol *s = Prog->Table->Lookup(className);
    if (!s) Stop(Format("Class \"%s\" not found", className));
    auto *cls = SymbolCast<TClassSymbol>(s);
    if (!cls) Stop(Format("\"%s\" is not a class", className));
    // An anonymous "class of X" reuses the ClassOf symbol that X already holds, so owned stays
    // untouched. A named one gets a symbol of its own, handed over through owned, and the returned
    // pointer refers into it.
    if (name.empty()) return cls->ClassOf.get();
    *owned = std::make_unique<TClassOfSymbol>(name, cls);
    return owned->get();
  }

  // A forward declaration of the name is completed; any other class of that
  // name is hidden by the new one (or refused by the type declaration).
  TClassSymbol *cls = nullptr;
  if (!name.empty()) {
    if (TSymbol *old = Prog->Table->Lookup(name)) {
      cls = SymbolCast<TClassSymbol>(old);
      if (!cls) Stop(Format("Name \"%s\" already exists", old->DisplayName()));
      // Clearing cls makes the code below create a fresh symbol, so a finished class is never
      // reopened by a later declaration of the same name.
      if (!cls->IsForward) cls = nullptr;
    }
  }
  // Stays null when a forward declaration is completed. The caller then receives an empty owned
  // together with a non-null result, since that symbol was found in the table and already has an
  // owner.
  std::unique_ptr<TClassSymbol> created;
  if (!cls) {
    created = std::make_unique<TClassSymbol>(name);
    cls = created.get();
  }

  // The semicolon is only looked at, not consumed, so it is still there for the caller. A second
  // "TA = class;" finds the symbol of the first still marked forward and stops.
  if (Tokenizer->IsKind(ttSEMI)) {
    if (cls->IsForward) Stop("There is already a forward declaration of this class!");
    cls->IsForward = true;
  } else {
    cls->IsForward = false;
    if (Tokenizer->Accept(ttBLEFT)) {
      std::string ancestorName = TakeName("Name expected");
      auto *ancestor = SymbolCast<TClassSymbol>(Prog->Table->Lookup(ancestorName));
      if (!ancestor) Stop(Format("\"%s\" is not a class", ancestorName));
      // IsForward was cleared just above, so "TA = class; TA = class(TA)" would pass the first
      // test; comparing the pointers is what keeps a class from becoming its own ancestor.
      if (ancestor->IsForward || ancestor == cls) Stop(Format("Class \"%s\" not fully implemented.", ancestorName));
      cls->DeriveFrom(ancestor);
      Expect(ttBRIGHT, "\")\" expected.");
    } else {
      // Without a named ancestor the class derives from the program's object type. In both
      // branches DeriveFrom must run before the sections are read, because method and property
      // declarations look up inherited members.
      cls->DeriveFrom(Prog->ObjectType());
    }
    ParseClassSections(cls);
    Expect(ttEND, "END expected");
  }

  if (name.empty()) {
    // Nobody can name an anonymous class to complete it or implement its
    // methods: it must be complete as it stands.
    cls->Resolve();
  }
  *owned = std::move(created);
  return cls;
}

// sections: [ fields ] { method-or-property }
//           { ( PRIVATE | PROTECTED | PUBLIC | PUBLISHED ) [ fields ] { method-or-property } }
void Tkiv2Compiler::ParseClassSections(TClassSymbol *cls) {
  std::vector<std::string> names;
  for (;;) {
    // Fields come first in a section.
    while (Tokenizer->IsKind(ttName)) {
      ParseNameList(names);
      Expect(ttCOLON, "Colon \":\" expected");
      TSymbol *type = ParseType("");
      for (const std::string &name : names) {
        // LookupHere searches this class alone, so a field may repeat the name of an inherited
        // member. Names within one list are checked one after another, so "a, a: Integer" stops at
        // the second.
        if (cls->Members->LookupHere(name)) Stop(Format("Name \"%s\" already exists", name));
        // The sum is formed in 64 bits so that a very large field type cannot wrap it around, and
        // it is checked before the field is added to the class.
        CheckDataSize(static_cast<std::int64_t>(cls->InstanceCells) + type->Size, HotPos());
        cls->AppendField(std::make_unique<TFieldSymbol>(name, type));
      }
      // The semicolon after the last field may be left out: "x: Integer end" and "x: Integer; end"
      // both leave END as the current token.
      if (!Tokenizer->Accept(ttSEMI) || Tokenizer->IsKind(ttEND)) break;
    }

    // Then methods and properties.
    for (;;) {
      // END is left for ParseClassType, which expects it after the sections. An empty class body
      // gets here at once and leaves through the same test.
      if (Tokenizer->IsKind(ttEND)) break;
      if (Tokenizer->Accept(ttFUNCTION)) {
        cls->AppendMethod(ParseMethodDecl(cls, fkFunction, false));
      } else if (Tokenizer->Accept(ttPROCEDURE)) {
        cls->AppendMethod(ParseMethodDecl(cls, fkProcedure, false));
      } else if (Tokenizer->Accept(ttCONSTRUCTOR)) {
        cls->AppendMethod(ParseMethodDecl(cls, fkConstructor, false));
      } else if (Tokenizer->Accept(ttDESTRUCTOR)) {
        cls->AppendMethod(ParseMethodDecl(cls, fkDestructor, false));
      } else if (Tokenizer->Accept(ttCLASS)) {
        // After CLASS only a procedure or function may follow; a constructor or destructor stops
        // here. Passing true makes ParseMethodDecl declare the method on the class reference
        // instead of on the instance type.
        if (Tokenizer->Accept(ttPROCEDURE))
          cls->AppendMethod(ParseMethodDecl(cls, fkProcedure, true));
        else if (Tokenizer->Accept(ttFUNCTION))
          cls->AppendMethod(ParseMethodDecl(cls, fkFunction, true));
        else
          Stop("PROCEDURE or FUNCTION expected");
      } else if (Tokenizer->Accept(ttPROPERTY)) {
        // ParsePropertyDecl leaves DeclaringClass unset. It is filled in before the property joins
        // the class because later declarations compare it to tell a duplicate from an inherited
        // property.
        std::unique_ptr<TPropertySymbol> prop = ParsePropertyDecl(cls);
        prop->DeclaringClass = cls;
        cls->AppendProperty(std::move(prop));
      } else if (Tokenizer->IsKind(ttPRIVATE) || Tokenizer->IsKind(ttPROTECTED) || Tokenizer->IsKind(ttPUBLIC) ||
                 Tokenizer->IsKind(ttPUBLISHED)) {
        // Leaves the method loop without consuming the keyword; the outer loop accepts it and then
        // allows fields again. A field written after a method therefore needs a new section
        // keyword first. All four keywords are handled alike here.
        break;
      } else {
        Stop("Method or property declaration Expected");
      }
    }

    if (Tokenizer->IsKind(ttEND)) return;
    if (!Tokenizer->Accept(ttPRIVATE) && !Tokenizer->Accept(ttPROTECTED) && !Tokenizer->Accept(ttPUBLIC) &&
        !Tokenizer->Accept(ttPUBLISHED))
      return;
  }
}

// header: name [ params ] [ ":" type ] ";" [ ( VIRTUAL [ ";" ABSTRACT ] | OVERRIDE | REINTRODUCE ) ";" ]
std::unique_ptr<TMethodSymbol> Tkiv2Compiler::ParseMethodDecl(TClassSymbol *cls, TFuncKind kind, bool isClassMethod) {
  if (!Tokenizer->IsKind(ttName)) Stop("Name expected");
  std::string name = Tokenizer->Current()->StrValue;
  // Taken while the name is still the current token, so that messages given after the rest of the
  // header has been read can point back to it.
  TSourcePos pos = HotPos();
  Tokenizer->Drop();

  // This lookup includes ancestors, so unlike a field, a method may not reuse the name of an
  // inherited field or property.
  TSymbol *old = cls->Members->Lookup(name);
  if (SymbolCast<TFieldSymbol>(old)) Stop(Format("There is already a field with name \"%s\"", name));
  if (SymbolCast<TPropertySymbol>(old)) Stop(Format("There is already a property with name \"%s\"", name));
  auto *inherited = SymbolCast<TMethodSymbol>(old);
  // A method of the same name from this very class is a duplicate, whatever its parameters: there
  // is no overloading. Past this test, inherited can only belong to an ancestor.
  if (inherited && inherited->DeclaringClass == cls)
    Stop(Format("There is already a method with name \"%s\"", name));

  TSymbol *declaringType = isClassMethod ? static_cast<TSymbol *>(cls->ClassOf.get()) : cls;
  auto method = std::make_unique<TMethodSymbol>(name, kind, declaringType);
  method->IsClassMethod = isClassMethod;
  // Tracks whether a warning is still due. With a virtual Draw in the ancestor, a plain or VIRTUAL
  // Draw here keeps it true and is warned about at the end, while OVERRIDE and REINTRODUCE clear
  // it.
  bool hidesVirtual = false;
  if (inherited) {
    method->MarkHiding(inherited);
    hidesVirtual = inherited->IsVirtual;
  }

  ParseParameters(method.get());
  if (kind == fkFunction) {
    if (!Tokenizer->Accept(ttCOLON)) StopAt(pos, "Function type expected");
    method->SetResultType(ParseType(""));
  }
  if (!Tokenizer->Accept(ttSEMI)) StopAt(pos, "\";\" expected.");

  if (Tokenizer->Accept(ttVIRTUAL)) {
    method->IsVirtual = true;
    // Two tokens are checked before the semicolon is dropped. In "virtual; abstract;" it separates
    // the directives; in "virtual; procedure P;" it ends the declaration and must remain for the
    // Expect below.
    if (Tokenizer->IsKind(ttSEMI) && Tokenizer->IsNextKind(ttABSTRACT)) {
      Tokenizer->Drop();
      Tokenizer->Accept(ttABSTRACT);
      method->IsAbstract = true;
    }
    Expect(ttSEMI, "\";\" expected.");
  } else if (Tokenizer->Accept(ttOVERRIDE)) {
    if (!inherited) StopAt(pos, Format("No method \"%s\" found in class: \"override\" not applicable", name));
    if (!inherited->IsVirtual)
      StopAt(pos, Format("Inherited method \"%s\" isn't virtual. \"override\" not applicable", name));
    // Possible only now that ParseParameters has filled the new method's list.
    if (!SameParamTypes(method.get(), inherited)) Stop("Parameter list doesn't match the inherited method");
    method->MarkOverriding(inherited);
    hidesVirtual = false;
    Expect(ttSEMI, "\";\" expected.");
  } else if (Tokenizer->Accept(ttREINTRODUCE)) {
    if (!hidesVirtual) StopAt(pos, Format("Method \"%s\" isn't overlapping a virtual method", name));
    hidesVirtual = false;
    Expect(ttSEMI, "\";\" expected.");
  }

  if (hidesVirtual) Msgs->AddWarning(pos, Format("Method \"%s\" overlaps a virtual method", name));
  return method;
}

// Comparing the counts first keeps ParamAt within both lists; two empty lists match. The type test
// is Accepts, not identity, and runs one way: the new method's parameter type must accept the
// inherited one.
bool Tkiv2Compiler::SameParamTypes(TMethodSymbol *method, TMethodSymbol *inherited) {
  if (method->ParamCount() != inherited->ParamCount()) return false;
  for (std::int32_t i = 0; i < method->ParamCount(); ++i)
    if (!method->ParamAt(i)->Typ->Accepts(inherited->ParamAt(i)->Typ)) return false;
  return true;
}

// property: name ":" type-name [ READ name ] [ WRITE name ] ";"
std::unique_ptr<TPropertySymbol> Tkiv2Compiler::ParsePropertyDecl(TClassSymbol *cls) {
  std::string name = TakeName("Name expected");
  if (TSymbol *old = cls->Members->Lookup(name)) {
    // An inherited property may be declared again; nothing else may be.
    auto *oldProp = SymbolCast<TPropertySymbol>(old);
    // DeclaringClass separates the two cases: a property of an ancestor may be redeclared, one
    // already in this class may not.
    if (!oldProp || oldProp->DeclaringClass == cls) Stop(Format("Name \"%s\" already exists", name));
  }
  Expect(ttCOLON, "Colon \":\" expected");
  std::string typeName = TakeName("Name expected");
  TSymbol *type = Prog->Table->Lookup(typeName);
  // An unknown name and a name that is not a type give the same message. Aliases are then followed
  // to the type behind them, so the accessor checks below work on that type.
  if (!SymbolCast<TTypeSymbol>(type)) Stop(Format("Type \"%s\" not found", typeName));
  while (auto *alias = SymbolCast<TAliasSymbol>(type)) type = alias->Typ;

  auto prop = std::make_unique<TPropertySymbol>(name, type);
  // A symbol without a type is refused rather than passed on to Accepts.
  auto accepts = [&](TSymbol *t) { return t && type->Accepts(t); };

  if (Tokenizer->Accept(ttREAD)) {
    std::string readName = TakeName("Name expected");
    // Accessors may be inherited, but one of this class must be declared above the property, since
    // members are appended as they are read. Another property cannot serve as accessor.
    TSymbol *reader = cls->Members->Lookup(readName);
    if (!reader || SymbolCast<TPropertySymbol>(reader)) Stop(Format("Field/method \"%s\" not found!", readName));
    if (!accepts(reader->Typ)) Stop(Format("Field/method \"%s\" has an incompatible type", readName));
    prop->ReadSymbol = reader;
  }
  if (Tokenizer->Accept(ttWRITE)) {
    std::string writeName = TakeName("Name expected");
    TSymbol *writer = cls->Members->Lookup(writeName);
    if (!writer || SymbolCast<TPropertySymbol>(writer)) Stop(Format("Field/method \"%s\" not found!", writeName));
    // A method used for writing takes the new value as its single parameter, so that parameter's
    // type is checked. For "property Size: Integer write SetSize", "procedure SetSize(V: Integer)"
    // passes with a count of 1. A field is checked by its own type in the other branch.
    if (auto *method = SymbolCast<TMethodSymbol>(writer)) {
      if (method->Kind != fkProcedure) Stop("Procedure expected");
      if (method->ParamCount() != 1) Stop(Format("Method \"%s\" has a wrong number of arguments", writeName));
      if (!accepts(method->ParamAt(0)->Typ)) Stop(Format("Field/method \"%s\" has an incompatible type", writeName));
    } else if (!accepts(writer->Typ)) {
      Stop(Format("Field/method \"%s\" has an incompatible type", writeName));
    }
    prop->WriteSymbol = writer;
  }
  // One accessor is enough, so either ReadSymbol or WriteSymbol may be null in the finished
  // property, and its users have to allow for that.
  if (!prop->ReadSymbol && !prop->WriteSymbol) Stop("Neither READ nor WRITE directive found");
  Expect(ttSEMI, "\";\" expected.");
  return prop;
}

// method-impl: [ CLASS ] ( PROCEDURE | FUNCTION | CONSTRUCTOR | DESTRUCTOR ) class-name "." name
//              ( ";" | [ params ] [ ":" type ] ";" ) body
TMethodSymbol *Tkiv2Compiler::ParseMethodImplHeader(TClassSymbol *cls, TFuncKind kind, bool isClassMethod) {
  if (!Tokenizer->Accept(ttDOT) || !Tokenizer->IsKind(ttName)) Stop("Name expected");
  std::string name = Tokenizer->Current()->StrValue;
  TSourcePos pos = HotPos();
  Tokenizer->Drop();

  auto *method = SymbolCast<TMethodSymbol>(cls->Members->Lookup(name));
  if (!method) StopAt(pos, "Member is not a method");
  // The lookup also finds inherited methods, but a body may be given only for a method this class
  // declares itself.
  if (method->DeclaringClass != cls) StopAt(pos, Format("\"%s\" is not a method of class \"%s\"", name, cls->Name));
  // This error is recorded without stopping, so the rest of the header is still read and the
  // method is returned as usual.
  if (method->IsAbstract)
    Msgs->AddSyntaxError(pos, Format("\"%s.%s\" is declared abstract. No implementation allowed!", cls->Name, name));
  if (method->IsClassMethod && !isClassMethod) StopAt(pos, "Declaration should start with CLASS!");
  if (isClassMethod && !method->IsClassMethod) StopAt(pos, "Declaration shouldn't start with \"class\"!");

  // The header read here is compared with the declaration and then dropped:
  // the body uses the declared parameters.
  auto impl = std::make_unique<TMethodSymbol>(name, kind, cls);
  // A header may end right after the name, leaving out parameters and result type. The last
  // argument of CompareSignatures tells the two forms apart: false for this short one, true when
  // the header was written out.
  if (Tokenizer->Accept(ttSEMI)) {
    CompareSignatures(method, impl.get(), false);
  } else {
    ParseParameters(impl.get());
    if (kind == fkFunction) {
      Expect(ttCOLON, "Function type expected");
      impl->SetResultType(ParseType(""));
    }
    if (!Tokenizer->Accept(ttSEMI)) Stop("\";\" expected.");
    CompareSignatures(method, impl.get(), true);
  }
  return method;
}
