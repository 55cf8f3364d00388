au BufRead,BufNewFile *.tvl setfiletype tarvel
