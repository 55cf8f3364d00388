" Vim syntax file
" Language: Tarvel script (.tvl)

if exists("b:current_syntax")
  finish
endif

syn case ignore

" Every reserved word of the language, in one of these groups.
syn keyword tarvelStatement   begin end if then else case of for to downto do
syn keyword tarvelStatement   while repeat until break continue exit
syn keyword tarvelException   try except finally raise on
syn keyword tarvelOperator    and or xor not div mod is as in
syn keyword tarvelConstant    true false nil
syn keyword tarvelStorage     var const type record array class procedure function
syn keyword tarvelStorage     constructor destructor property
syn keyword tarvelModifier    virtual override reintroduce abstract forward external
syn keyword tarvelModifier    inherited read write private protected public published
syn keyword tarvelReserved    register pascal cdecl stdcall fastcall

" Names the language predefines; they are not reserved.
syn keyword tarvelBuiltinType Integer Float String Boolean DateTime Variant TObject Exception EOrlo
syn keyword tarvelBuiltinVar  Self Result

syn match   tarvelNumber      "\<\d\+\>"
syn match   tarvelNumber      "\<\d\+\(\.\d\+\)\=\([eE][-+]\=\d\+\)\=\>"
syn match   tarvelNumber      "\$\x\+\>"
syn region  tarvelString      start="'" skip="''" end="'" oneline
syn match   tarvelCharCode    "#\(\$\x\+\|\d\+\)"

syn match   tarvelLineComment "//.*$" contains=@Spell
syn region  tarvelComment     start="{" end="}" contains=@Spell
" After the brace comment, so that "{$" starts a directive.
syn region  tarvelDirective   start="{\$" end="}" contains=tarvelString

hi def link tarvelStatement   Statement
hi def link tarvelException   Exception
hi def link tarvelOperator    Operator
hi def link tarvelConstant    Constant
hi def link tarvelStorage     StorageClass
hi def link tarvelModifier    Keyword
hi def link tarvelReserved    Error
hi def link tarvelBuiltinType Type
hi def link tarvelBuiltinVar  Identifier
hi def link tarvelNumber      Number
hi def link tarvelString      String
hi def link tarvelCharCode    SpecialChar
hi def link tarvelLineComment Comment
hi def link tarvelComment     Comment
hi def link tarvelDirective   PreProc

let b:current_syntax = "tarvel"
