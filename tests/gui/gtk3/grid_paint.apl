⍝ A Grid for the painting golden (headless and under GTK): titles (aligned as ColTitleAlign and RowTitleAlign say), two cell types with their colours, AlignChar lining up numbers, OverflowChar, tree rows (one closed), a locked row and column, a selection, a sort image and a comment marker.
'F'⎕WC'Form' 'GridPaint' ('Coord' 'Pixel')('Posn' 60 60)('Size' 260 460)
v←7 4⍴'Alpha' 1.5 1234.56 'plain' 'Beta' 10.25 7.5 'note' 'Gamma' 7 3 'x' 'Delta' ¯2.5 99999.99 'a text longer than its cell' 'Eps' 3.125 1 'y' 'Zeta' 0.5 2 'z' 'Eta' 42 5 'w'
'F.G'⎕WC'Grid' ('Posn' 10 10)('Size' 220 440)('Values' v)('TitleHeight' 22)('TitleWidth' 90)('CellHeights' 22)('CellWidths' 70 80 60 100)
'F.G'⎕WS('ColTitles' ('Name' 'Amount' 'Small' 'Remark'))('RowTitles' ('One' 'Two' 'Three' 'Four' 'Five' 'Six' 'Seven'))
'F.G'⎕WS('CellTypes' (7 4⍴1 1 1 2))('BCol' (255 255 255)(255 255 200))('FCol' (0 0 0)(0 0 160))
'F.G'⎕WS('ColTitleAlign' ('Left' 'None' 'BottomRight' 'TopLeft'))('RowTitleAlign' 'Right')
'F.G'⎕WS('AlignChar' '.')('OverflowChar' '*')('ColTitleFCol' (0 0 128))('RowTitleBCol' (⊂224 236 255))
'F.G'⎕WS('RowTreeDepth' (0 1 1 0 1 2 0))('RowTreeStyle' 'AllImagesAndLines')
z←2 ⎕NQ'F.G' 'Retracting' 4
z←2 ⎕NQ'F.G' 'LockRows' 1
z←2 ⎕NQ'F.G' 'LockColumns' (2 1⍴3 1)
'F.G'⎕WS'Index' 3 1
'F.G'⎕WS'SelItems' (1 2⍴3 1) (1 2⍴7 2)
z←2 ⎕NQ'F.G' 'ColSorted' 2 1
z←2 ⎕NQ'F.G' 'AddComment' 3 4 'Look' 30 60
