pub struct Wrapper(u32);

impl Wrapper {
    pub fn new() -> Self {
        Wrapper(0)
    }
}

impl std::fmt::Display for Wrapper {
    fn fmt(&self, f: &mut std::fmt::Formatter) -> std::fmt::Result {
        write!(f, "w")
    }
}

pub trait Shape {
    fn area(&self) -> f64 {
        0.0
    }
}

macro_rules! square {
    ($x:expr) => {
        $x * $x
    };
}

pub fn top() -> u32 {
    square!(2)
}
