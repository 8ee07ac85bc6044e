import zlib, struct, math
def png(path, w, h, px):
    raw=b''.join(b'\x00'+bytes(sum((px[y][x] for x in range(w)),())) for y in range(h))
    def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)
    open(path,'wb').write(b'\x89PNG\r\n\x1a\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))+chunk(b'IDAT',zlib.compress(raw,9))+chunk(b'IEND',b''))
def canvas(w=64,h=64): return [[(0,0,0,0)]*w for _ in range(h)]
def rrect(c,x0,y0,x1,y1,r,col):
    for y in range(y0,y1):
        for x in range(x0,x1):
            dx=max(x0+r-x,0,x-(x1-1-r)); dy=max(y0+r-y,0,y-(y1-1-r))
            if dx*dx+dy*dy<=r*r: c[y][x]=col
def outline(c,x0,y0,x1,y1,r,col,t=2):
    for y in range(y0,y1):
        for x in range(x0,x1):
            dx=max(x0+r-x,0,x-(x1-1-r)); dy=max(y0+r-y,0,y-(y1-1-r))
            d=math.hypot(dx,dy)
            inner = (x0+t<=x<x1-t and y0+t<=y<y1-t)
            if d<=r and (d>r-t or not inner and dx==0 and dy==0): c[y][x]=col
def reader(c):
    rrect(c,6,40,58,60,4,(70,78,90,255)); rrect(c,12,42,52,46,1,(30,34,40,255))
def card(c,body,chip):
    rrect(c,14,4,50,46,4,body); outline(c,14,4,50,46,4,(40,60,90,255),1)
    rrect(c,22,12,34,22,2,chip)
    for y in (15,18): 
        for x in range(22,34): c[y][x]=(160,120,30,255)
c=canvas(); card(c,(77,105,132,255),(222,184,80,255)); reader(c); png('card.png',64,64,c)
c=canvas(); card(c,(150,150,150,255),(200,200,200,255)); reader(c)
for (x,y) in [(38,28),(39,27),(40,27),(41,27),(42,28),(42,29),(41,30),(40,31),(40,32),(40,35)]:
    for dx in range(2):
        for dy in range(2): c[y+dy][x+dx]=(180,30,30,255)
png('cardunknown.png',64,64,c)
c=canvas(); reader(c); outline(c,14,4,50,46,4,(150,150,150,255),1); png('cardno.png',64,64,c)
c=canvas(); rrect(c,4,10,60,54,6,(77,105,132,255)); rrect(c,12,20,28,34,3,(222,184,80,255))
for x in range(34,54):
    for y in (40,41,42): c[y][x]=(239,235,231,255)
png('NordkeyFormat.png',64,64,c)
