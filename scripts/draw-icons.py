# Draws the card images and the window icon into resources/: each at 64 x 64 and, for
# screens of twice the pixels, at 128 x 128 as NAME@2x.png (Qt picks that one by itself).
# The pictures are defined on the 64-pixel grid; scale s multiplies every coordinate.
#   python3 scripts/draw-icons.py
# It also draws the desktop icons of the package (packaging/icons), below.
import zlib, struct, math, os
def png(path, w, h, px):
    raw=b''.join(b'\x00'+bytes(sum((px[y][x] for x in range(w)),())) for y in range(h))
    def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d)&0xffffffff)
    open(path,'wb').write(b'\x89PNG\r\n\x1a\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',w,h,8,6,0,0,0))+chunk(b'IDAT',zlib.compress(raw,9))+chunk(b'IEND',b''))
def canvas(s): return [[(0,0,0,0)]*(64*s) for _ in range(64*s)]
def rrect(c,s,x0,y0,x1,y1,r,col):
    x0,y0,x1,y1,r=x0*s,y0*s,x1*s,y1*s,r*s
    for y in range(y0,y1):
        for x in range(x0,x1):
            dx=max(x0+r-x,0,x-(x1-1-r)); dy=max(y0+r-y,0,y-(y1-1-r))
            if dx*dx+dy*dy<=r*r: c[y][x]=col
def outline(c,s,x0,y0,x1,y1,r,col,t=2):
    x0,y0,x1,y1,r,t=x0*s,y0*s,x1*s,y1*s,r*s,t*s
    for y in range(y0,y1):
        for x in range(x0,x1):
            dx=max(x0+r-x,0,x-(x1-1-r)); dy=max(y0+r-y,0,y-(y1-1-r))
            d=math.hypot(dx,dy)
            inner = (x0+t<=x<x1-t and y0+t<=y<y1-t)
            if d<=r and (d>r-t or not inner and dx==0 and dy==0): c[y][x]=col
def dot(c,s,x,y,col,size=1):
    for dy in range(size*s):
        for dx in range(size*s): c[y*s+dy][x*s+dx]=col
def reader(c,s):
    rrect(c,s,6,40,58,60,4,(70,78,90,255)); rrect(c,s,12,42,52,46,1,(30,34,40,255))
def card(c,s,body,chip):
    rrect(c,s,14,4,50,46,4,body); outline(c,s,14,4,50,46,4,(40,60,90,255),1)
    rrect(c,s,22,12,34,22,2,chip)
    for y in (15,18):
        for x in range(22,34): dot(c,s,x,y,(160,120,30,255))
def draw(name, s):
    c=canvas(s)
    if name=='card':
        card(c,s,(77,105,132,255),(222,184,80,255)); reader(c,s)
    elif name=='cardunknown':
        card(c,s,(150,150,150,255),(200,200,200,255)); reader(c,s)
        for (x,y) in [(38,28),(39,27),(40,27),(41,27),(42,28),(42,29),(41,30),(40,31),(40,32),(40,35)]:
            dot(c,s,x,y,(180,30,30,255),2)
    elif name=='cardno':
        reader(c,s); outline(c,s,14,4,50,46,4,(150,150,150,255),1)
    elif name=='NordkeyFormat':
        rrect(c,s,4,10,60,54,6,(77,105,132,255)); rrect(c,s,12,20,28,34,3,(222,184,80,255))
        for x in range(34,54):
            for y in (40,41,42): dot(c,s,x,y,(239,235,231,255))
    return c
here=os.path.join(os.path.dirname(os.path.abspath(__file__)),'..','resources')
for name in ('card','cardunknown','cardno','NordkeyFormat'):
    for s,suffix in ((1,''),(2,'@2x')):
        png(os.path.join(here,name+suffix+'.png'),64*s,64*s,draw(name,s))

# The tool's icon for the desktop (packaging/icons): the window icon's card, chip and stripe,
# as SVG and as PNGs of the hicolor sizes, drawn at 4x and averaged so the small ones stay clean.
ICON_DIR=os.path.join(os.path.dirname(os.path.abspath(__file__)),'..','packaging','icons')
BODY=(77,105,132); CHIP=(222,184,80); STRIPE=(239,235,231)
# Shapes in the window icon's 64-unit square: (x0, y0, x1, y1, radius, colour).
SHAPES=[(4,10,60,54,6,BODY),(12,20,28,34,3,CHIP)]+[(34,y,54,y+1,0,STRIPE) for y in (40,41,42)]
def inside(px,py,x0,y0,x1,y1,r):
    if not (x0<=px<x1 and y0<=py<y1): return False
    dx=max(x0+r-px,0,px-(x1-r)); dy=max(y0+r-py,0,py-(y1-r))
    return dx*dx+dy*dy<=r*r
def app_icon(size,ss=4):
    n=size*ss; k=64.0/n; img=[]
    for y in range(size):
        row=[]
        for x in range(size):
            acc=[0,0,0,0]
            for sy in range(ss):
                for sx in range(ss):
                    px=(x*ss+sx+0.5)*k; py=(y*ss+sy+0.5)*k; col=None
                    for (x0,y0,x1,y1,r,c) in SHAPES:
                        if inside(px,py,x0,y0,x1,y1,r): col=c
                    if col:
                        for i in range(3): acc[i]+=col[i]
                        acc[3]+=1
            a=acc[3]
            row.append((0,0,0,0) if a==0 else (acc[0]//a,acc[1]//a,acc[2]//a,255*a//(ss*ss)))
        img.append(row)
    return img
def svg():
    hexc=lambda c:'#%02x%02x%02x'%c
    parts=['<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">']
    for (x0,y0,x1,y1,r,c) in SHAPES:
        parts.append('  <rect x="%d" y="%d" width="%d" height="%d" rx="%d" fill="%s"/>'%(x0,y0,x1-x0,y1-y0,r,hexc(c)))
    parts.append('</svg>')
    return '\n'.join(parts)+'\n'
os.makedirs(ICON_DIR,exist_ok=True)
for s in (16,32,48,64,128,256):
    png(os.path.join(ICON_DIR,'nordkey-format-%d.png'%s),s,s,app_icon(s))
open(os.path.join(ICON_DIR,'nordkey-format.svg'),'w').write(svg())
